/*
 * DevAPI_FPDiskLoader: device management of a fingerprint disk in its boot
 * loader, over the disk-loader link (the device's shared BaseAPIEx_SimpleDisk,
 * not owned). Every command is one CmdSet_Yaxt (command byte, parameter
 * bytes, data for writes): writes through the link's sendOutput, reads
 * through sendInput with the reply length asked for. No session key, no
 * progress reports: the loader's callers get none.
 *
 *   C0  identify: 04 00, the family letters, 00; reads 4 bytes ("V408")
 *   C1  start the user firmware: 00 00 00 00
 *   C3  erase: 00 00, LE32 address, LE16 kind (0 a 4 KiB sector, 2 with
 *       address 0 the user firmware)
 *   C4  read flash: LE16 length, LE32 address
 *   C5  write flash: LE16 length, LE32 address, at most 32768 data bytes
 *
 *   getSupportedDevInfo  0x8 (the serial number)
 *   getDeviceInfo        0x8: C4 of 32 bytes at 0x00079000; byte 0 is the
 *                        length L (above 31: BUFFER_TOO_SMALL; beyond the
 *                        bytes read: RECEIVE_DATA_INVALID), bytes 1 to L the
 *                        number, stored zero-terminated in the cleared field
 *   initdevice           the link's lock (none), then the handshake
 *   clearCOS             C3 with address 0 and kind 2
 *
 * The loader's download and update take several images, each with its flash
 * address (Image); the library's one-image forms of downloadCOS and
 * updateCOS cannot carry them and are refused (ARGUMENTBAD), as the loader's
 * own forms refuse a missing image. callLoaderSlot reads the loader's own
 * variable-argument forms. Before anything is sent every image is checked
 * whole: a missing image gives ARGUMENTBAD, an image whose end lies beyond
 * the 32-bit flash address space IN_DATA_INVALID.
 *
 * Every operation that sends checks the transport first (BASEAPI_INVALID).
 * The first failing command ends an operation with its code.
 */
#ifndef COSAPI_MODULES_DEVAPI_FPDISKLOADER_H
#define COSAPI_MODULES_DEVAPI_FPDISKLOADER_H

#include <cstdint>
#include <cstdio>

#include "DevAPI.h"

class BaseAPIEx_SimpleDisk;

class DevAPI_FPDiskLoader : public DevAPI {
 public:
  /* One firmware image and the flash address it is written at. */
  struct Image {
    const uint8_t* data;
    uint64_t length;
    uint32_t address;
  };
  static constexpr int kDownloadImages = 3;
  static constexpr int kUpdateImages = 2;

  explicit DevAPI_FPDiskLoader(BaseAPIEx_SimpleDisk* transport) : m_transport(transport) {}

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t clearCOS(void* handle, const void* context) override;
  /* The library's one-image forms: ARGUMENTBAD, nothing sent. */
  uint32_t downloadCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                       _COSAPI_ProgressCallback progress, void* user) override;
  uint32_t updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                     _COSAPI_ProgressCallback progress, void* user, int32_t version) override;

  /* Writes the three images in order, then starts the user firmware. */
  uint32_t downloadCOS(void* handle, const void* context, const Image (&images)[kDownloadImages]);
  /* Version word 2 only (else ARGUMENTBAD). Erases the sector at 0x7F000 and
   * the 33 sectors from 0 up to 0x20000, writes the two images in order and
   * starts the user firmware. The progress callback is never called. */
  uint32_t updateCOS(void* handle, const void* context, const Image (&images)[kUpdateImages],
                     _COSAPI_ProgressCallback progress, void* user, int32_t version);

  /* The loader's own variable-argument forms, after the handle and context:
   *   DownloadCOS: three times (const uint8_t* image, uint64_t length,
   *                uint32_t address);
   *   UpdateCOS:   twice (image, length, address), then
   *                _COSAPI_ProgressCallback, void* user, int version.
   * Every other slot goes to DevAPI::callVarSlotV. */
  uint32_t callLoaderSlot(VarSlot slot, void* handle, const void* context, ...);

  /* C0: the loader must answer exactly "V408" (else DEV_AUTH_FAIL). */
  uint32_t handshake(void* handle, const void* context);
  uint32_t clearUserCOS(void* handle, const void* context);
  uint32_t eraseFlashData(void* handle, const void* context, uint32_t address);
  uint32_t switchToUserCOS(void* handle, const void* context);
  /* The write loop: whole 32768-byte pieces, then the rest; an empty image
   * sends nothing. */
  uint32_t downloadCOSFile(void* handle, const void* context, const uint8_t* image, uint64_t length,
                           uint32_t address);
  /* The same write loop; the callback is never called. */
  uint32_t updateCOSFile(void* handle, const void* context, const uint8_t* image, uint64_t length, uint32_t address,
                         _COSAPI_ProgressCallback progress, void* user);

  /* Reads a whole open file from its start. *length in: the buffer's size;
   * out: the file's size. A null buffer answers the size; a smaller buffer
   * BUFFER_TOO_SMALL; a file that ends before its size IN_DATA_INVALID. A
   * null file or length: ARGUMENTBAD. */
  static uint32_t readFileData(FILE* file, uint8_t* buffer, uint64_t* length);

 private:
  static uint32_t checkImage(const Image& image);
  uint32_t write(void* handle, const void* context, uint8_t command, const uint8_t* params, uint64_t paramsLength,
                 const uint8_t* data, uint64_t dataLength);

  BaseAPIEx_SimpleDisk* m_transport;
};

#endif

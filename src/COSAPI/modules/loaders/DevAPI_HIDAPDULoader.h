/*
 * DevAPI_HIDAPDULoader: device management of a boot loader on the HID key
 * link that takes a firmware ("COS") image as a sequence of APDUs, one APDU
 * per record of the image (FPLoaderImage::apduRecords), and passes raw
 * commands through. The e-wallet loader and the lock-module loader are its
 * two members; they differ only in the extra read of their report record
 * (ProtocalParam_HIDKey values otherwise: "KRVN" both ways, channel C0 at
 * position 4, timeout 0, 64-byte reports).
 *
 *   getSupportedDevInfo  mask 0
 *   getDeviceInfo        NOT_SUPPORTED
 *   initdevice           the link's named lock from the device name
 *   updateCOS            version word 1 only (else ARGUMENTBAD, nothing sent)
 *   sendCommand          the bytes as a raw stream, reply unmapped; size-query
 *                        rule of the module families (a short buffer leaves
 *                        the length as it was)
 *
 * The update walks the whole image first: an image whose records run past
 * its end, or whose record the link cannot carry, is refused with
 * IN_DATA_INVALID before anything is sent and without a progress report.
 * Then each record goes as a CmdSet_UKeyEx_LittleEndian APDU in plain; the
 * link's code, else the status word mapped with RecvParser_SKF, ends the run
 * at the failing record. Progress: before each record, the whole percentage
 * of the image handed out before it; 100 once at the end of a successful
 * run (an empty image reports only 100). Records already sent stay applied.
 *
 * The transport is the device's shared one (not owned); the reply parser is
 * owned.
 */
#ifndef COSAPI_MODULES_DEVAPI_HIDAPDULOADER_H
#define COSAPI_MODULES_DEVAPI_HIDAPDULOADER_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_HIDKey;
class RecvParser_SKF;

class DevAPI_HIDAPDULoader : public DevAPI {
 public:
  ~DevAPI_HIDAPDULoader() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                     _COSAPI_ProgressCallback progress, void* user, int32_t version) override;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

  /* The update behind updateCOS. No reply parser: RECVPARSER_INVALID; no
   * transport: BASEAPI_INVALID; nothing sent in either case. */
  uint32_t updateFPModuleCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                             _COSAPI_ProgressCallback progress, void* user);

  uint8_t extraRead() const { return m_extraRead; }

 protected:
  DevAPI_HIDAPDULoader(BaseAPIEx_HIDKey* transport, uint8_t extraRead);

 private:
  BaseAPIEx_HIDKey* m_transport;
  RecvParser_SKF* m_parser;
  uint8_t m_extraRead;
};

#endif

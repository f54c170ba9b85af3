/*
 * DevAPI_USBZoraBootLoader: device management of a USB fingerprint module
 * whose sensor runs its boot loader, over the WBF key link (the device's
 * shared BaseAPIEx_WBFKey, not owned). It downloads a firmware image in
 * 4096-byte blocks of raw loader commands (CmdSet_PureBinStream; each reply
 * opens with the loader's 2-byte status, 00 00 for success) and passes raw
 * commands through (WBFLoaderLink).
 *
 *   getSupportedDevInfo  0
 *   getDeviceInfo        mask 0: 0, any other mask NOT_SUPPORTED; nothing sent
 *   downloadCOS          downloadFPModuleCOS
 *   sendCommand          a caller-built module frame
 *   sendCommandEx        form 1 module frame, form 2 byte stream
 *
 * Download of n bytes: the image must be given (ARGUMENTBAD) and its blocks'
 * load addresses must fit 32 bits (IN_DATA_INVALID), both before anything is
 * sent or reported. Then progress 0; the first command (10), the second
 * (22 with the load address 0x80000000 and 10 00 00 00 00 00 00); one data
 * block (21, LE32 address, 01, LE16 length, 00 00, data) per whole 4096
 * bytes, each followed by progress min(100, sent x 100 / n); one last block
 * with the 0 to 4095 bytes left; the last command (12 01), whose result is
 * ignored; progress 100. A transport failure, or a reply whose status is not
 * 00 00 (DEV_RUN_COMMAND_FAIL), ends the run without the last command and
 * without the final progress.
 */
#ifndef COSAPI_MODULES_DEVAPI_USBZORABOOTLOADER_H
#define COSAPI_MODULES_DEVAPI_USBZORABOOTLOADER_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_WBFKey;

class DevAPI_USBZoraBootLoader : public DevAPI {
 public:
  explicit DevAPI_USBZoraBootLoader(BaseAPIEx_WBFKey* transport) : m_transport(transport) {}

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t downloadCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                       _COSAPI_ProgressCallback progress, void* user) override;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;

  /* The download behind downloadCOS. No transport: BASEAPI_INVALID. */
  uint32_t downloadFPModuleCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                               _COSAPI_ProgressCallback progress, void* user);

 private:
  /* One loader command; the transport's code, DEV_RUN_COMMAND_FAIL for a
   * reply that does not open with 00 00. */
  uint32_t command(void* handle, const void* context, const uint8_t* bytes, uint64_t length);

  BaseAPIEx_WBFKey* m_transport;
};

#endif

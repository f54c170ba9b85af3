/*
 * DevAPI_WBFFPLoader: device management of a vendor-class USB fingerprint
 * module's boot loader that takes its firmware as text, one module command
 * per line in hexadecimal, over the WBF key link (the device's shared
 * BaseAPIEx_WBFKey, not owned).
 *
 *   getSupportedDevInfo  0
 *   getDeviceInfo        checks only: mask 0 gives 0, nothing is sent
 *   updateCOS            version word 1 only (else ARGUMENTBAD)
 *   sendCommand          a caller-built module frame
 *   sendCommandEx        form 1 module frame, form 2 byte stream
 *
 * Text update: the text ends at its first NUL or after the length given,
 * whichever comes first; the lines (FPLoaderImage::hexLines) end at the first
 * empty line or the last line feed. The whole text is checked first: a line
 * of more than 2048 digits gives BUFFER_TOO_SMALL, an odd digit count or a
 * byte that is no hexadecimal digit ARGUMENTBAD, before anything is sent and
 * without progress. Each line's bytes then go as a raw byte stream; the
 * transport's code, a reply too short to hold a module frame's return byte
 * (RECEIVE_DATA_INVALID), or that byte (reply offset 8) mapped with
 * RecvParser_SModule ends the run. Progress: before each line and once where
 * the lines end, min(100, consumed characters x 100 / length); then 100.
 *
 * Owned: the reply parser and a feature record that no operation reads.
 */
#ifndef COSAPI_MODULES_DEVAPI_WBFFPLOADER_H
#define COSAPI_MODULES_DEVAPI_WBFFPLOADER_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_WBFKey;
class COSFeature_FPModule;
class RecvParser_SModule;

class DevAPI_WBFFPLoader : public DevAPI {
 public:
  explicit DevAPI_WBFFPLoader(BaseAPIEx_WBFKey* transport);
  ~DevAPI_WBFFPLoader() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                     _COSAPI_ProgressCallback progress, void* user, int32_t version) override;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;

  /* The update behind updateCOS. No reply parser: RECVPARSER_INVALID; no
   * transport: BASEAPI_INVALID. */
  uint32_t updateFPModuleCOS(void* handle, const void* context, const uint8_t* text, uint64_t length,
                             _COSAPI_ProgressCallback progress, void* user);

 private:
  BaseAPIEx_WBFKey* m_transport;
  RecvParser_SModule* m_parser;
  COSFeature_FPModule* m_feature;
};

#endif

/*
 * DevAPI_WBFFPLoader2: device management of a vendor-class USB fingerprint
 * module's block loader, over the WBF key link (the device's shared
 * BaseAPIEx_WBFKey, not owned). It speaks APDUs of class 00
 * (CmdSet_UKeyEx; status words mapped with RecvParser_SKF).
 *
 *   getSupportedDevInfo  0x18
 *   getDeviceInfo        0x8: 00 30 00 00, the first 9 reply bytes into the
 *                        cleared serial-number field (a reply of 8 bytes or
 *                        fewer: RECEIVE_DATA_INVALID); 0x10: 00 31 00 00, the
 *                        first 4 reply bytes as the version (fewer than 4:
 *                        RECEIVE_DATA_INVALID)
 *   updateCOS            version word 1 only (else ARGUMENTBAD)
 *   sendCommand          a caller-built module frame
 *   sendCommandEx        the bytes as a raw byte stream, whatever the form
 *
 * Block update of n bytes: 00 32 00 00; per whole 4096 bytes, progress
 * min(100, sent x 100 / n) and 00 32 01 00 with the block and its 16-bit
 * additive sum high byte first; 1 to 4095 bytes left: the same with the block
 * filled up to 4096 bytes with FF (the filling is summed and sent); then
 * 00 32 02 00 and 00 33 00 00; progress 100. The first failing APDU (link
 * code or mapped status) ends the run. The image must be given
 * (ARGUMENTBAD, nothing sent, no progress).
 */
#ifndef COSAPI_MODULES_DEVAPI_WBFFPLOADER2_H
#define COSAPI_MODULES_DEVAPI_WBFFPLOADER2_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_WBFKey;
class CmdSet_UKeyEx;
class RecvParser_SKF;

class DevAPI_WBFFPLoader2 : public DevAPI {
 public:
  explicit DevAPI_WBFFPLoader2(BaseAPIEx_WBFKey* transport);
  ~DevAPI_WBFFPLoader2() override;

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
  uint32_t updateFPModuleCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                             _COSAPI_ProgressCallback progress, void* user);

  /* The sum of the bytes modulo 65536. Null data or sum: ARGUMENTBAD. */
  static uint32_t calc_add_sum(const uint8_t* data, uint64_t length, uint16_t* sum);

 private:
  /* One APDU; the link's code, else the mapped status word. */
  uint32_t apdu(void* handle, const void* context, const CmdSet_UKeyEx& request, CmdSet_UKeyEx& reply);
  uint32_t simple(void* handle, const void* context, uint8_t ins, uint8_t p1, CmdSet_UKeyEx& reply);

  BaseAPIEx_WBFKey* m_transport;
  RecvParser_SKF* m_parser;
};

#endif

/*
 * DevAPI_HIDLockFPModule: device management of the fingerprint lock module on
 * the HID key link. The module speaks ISO 7816 style APDUs with class byte
 * 0x80 (CmdSet_UKey) in reports without the extra read (ProtocalParam_QM714);
 * its status words map through RecvParser_SKF. It has no session key and no
 * feature record: every request goes with the transport's record in force,
 * which stays null unless another object of the device keyed it.
 *
 *   getSupportedDevInfo  0x8000 (the information text)
 *   getDeviceInfo        80 FB 00 00 00; the reply data (at most 127 bytes)
 *                        becomes the record's text, zero-terminated
 *   clearCOS             80 1A 00 00 00 (clearUserCOS)
 *   toLoader             version word 1 only: 80 FE 00 00 04 + loader guard,
 *                        with a 1000 ms per-report time-out (fpModuleToLoader)
 *   sendCommand          a caller-built APDU, sent as it is, plain, reply
 *                        (data and status word) unmapped, size-query rule
 *   sendCommandEx        kind 1 module frame, kind 2 raw bytes, any other kind
 *                        (the APDU form included) NOT_SUPPORTED
 * Every other operation is the interface's default.
 */
#ifndef COSAPI_MODULES_DEVAPI_HIDLOCKFPMODULE_H
#define COSAPI_MODULES_DEVAPI_HIDLOCKFPMODULE_H

#include "COSDeviceContext.h"
#include "DevAPI.h"

class BaseAPIEx_HIDKey;
class CmdSet_UKey;
class RecvParser_SKF;

class DevAPI_HIDLockFPModule : public DevAPI {
 public:
  static constexpr uint32_t kInfoText = 0x8000;
  static constexpr uint64_t kMaxText = 127;
  static constexpr uint8_t kClass = 0x80;
  static constexpr uint8_t kInsInfo = 0xFB;
  static constexpr uint8_t kInsLoader = 0xFE;
  static constexpr uint8_t kInsErase = 0x1A;
  static constexpr uint64_t kLoaderTimeoutMs = 1000;
  /* The guard the module's firmware expects with the loader command. */
  static constexpr uint8_t kLoaderGuard[4] = {0x4C, 0x44, 0x52, 0x21};

  explicit DevAPI_HIDLockFPModule(BaseAPIEx_HIDKey* transport);
  ~DevAPI_HIDLockFPModule() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t clearCOS(void* handle, const void* context) override;
  uint32_t toLoader(void* handle, const void* context, uint64_t word1, uint64_t word2, int32_t version) override;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;

  /* The operations behind toLoader and clearCOS. */
  uint32_t fpModuleToLoader(void* handle, const void* context);
  uint32_t clearUserCOS(void* handle, const void* context);

 private:
  /* One APDU exchange, each report waiting at most reportTimeoutMs (0: the
   * link's bound on the exchange only); the transport's code, else the mapped
   * status word. */
  uint32_t exchange(void* handle, const _cosDeviceContext* context, const CmdSet_UKey& request, CmdSet_UKey& reply,
                    uint64_t reportTimeoutMs = 0);

  BaseAPIEx_HIDKey* m_transport;
  RecvParser_SKF* m_parser;
};

#endif

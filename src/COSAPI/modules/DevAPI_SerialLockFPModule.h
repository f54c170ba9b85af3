/*
 * DevAPI_SerialLockFPModule: device management of the serial lock fingerprint
 * module, the only API object of its device type. The module speaks lock
 * packets (BaseAPIEx_SerialLockFPModule): every instruction goes out as one
 * command packet to the broadcast address FF FF FF FF and is answered by an
 * acknowledgement whose confirmation code RecvParser_LockModule maps.
 *
 * Offered: hand-over to the boot loader (0xFE with the loader guard, 1000 ms),
 * erasing the user firmware (0x1A 01, caller's time), the module's serial
 * speed (0x0E 04 rate/9600, 800 ms; 9600 to 115200 bit/s) and raw pass-through
 * of caller-built packets or byte streams. Everything else keeps the
 * interface's defaults.
 *
 * switchSerialParameter changes only the module's rate: the host port keeps
 * the settings it was opened with until the device is connected again with a
 * context that carries the new rate.
 */
#ifndef COSAPI_MODULES_DEVAPI_SERIALLOCKFPMODULE_H
#define COSAPI_MODULES_DEVAPI_SERIALLOCKFPMODULE_H

#include <array>
#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_SerialLockFPModule;
class RecvParser_LockModule;

class DevAPI_SerialLockFPModule : public DevAPI {
 public:
  static constexpr uint8_t kInsToLoader = 0xFE;
  static constexpr uint8_t kInsErase = 0x1A;
  static constexpr uint8_t kInsSpeed = 0x0E;
  static constexpr uint64_t kToLoaderTimeoutMs = 1000;
  static constexpr uint64_t kSpeedTimeoutMs = 800;
  /* The word the module checks before it hands over to its boot loader. */
  static constexpr std::array<uint8_t, 4> kLoaderGuard = {0x4B, 0x4C, 0x44, 0x52};

  explicit DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule* transport);
  ~DevAPI_SerialLockFPModule() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t clearCOS(void* handle, const void* context) override;
  uint32_t toLoader(void* handle, const void* context, uint64_t word1, uint64_t word2, int32_t version) override;
  uint32_t switchSerialParameter(void* handle, const void* context, uint32_t baudRate, uint8_t flowControl,
                                 uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;

  uint32_t fpModuleToLoader(void* handle, const void* context);
  uint32_t clearUserCOS(void* handle, const void* context);

 private:
  /* One instruction: a copy of the caller's context (zeros when none) with
   * timeoutMs when nonzero, sendOutput then sendInput at once, the link's
   * code or the mapped confirmation code. */
  uint32_t instruction(void* handle, const void* context, uint8_t code, const uint8_t* params, uint64_t length,
                       uint64_t timeoutMs);

  BaseAPIEx_SerialLockFPModule* m_transport;
  RecvParser_LockModule* m_parser;
};

#endif

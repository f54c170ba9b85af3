// DevAPI: the device-management interface every device family implements.
//
// Every operation but getSupportedDevInfo takes the transport layer's device
// handle and the caller's per-call device context (a read-only
// _cosDeviceContext, null for the defaults) first and returns a library code.
// An operation a family does not override answers "NOT_SUPPORTED" without
// looking at its arguments; initdevice and uninitdevice have working defaults.
// Operations with an output buffer and an in/out length follow the size-query
// convention (null buffer: needed length; short buffer: "BUFFER_TOO_SMALL"
// with the needed length).
//
// The slots that take a variable argument list elsewhere are typed virtual
// methods here; callVarSlot is the one variadic entry that reads such a list
// with the exact types below and hands it to the typed method. A family that
// overrides one overload of a name adds `using DevAPI::name;` to keep the
// others visible.
#ifndef COSAPI_FRONT_DEVAPI_H
#define COSAPI_FRONT_DEVAPI_H

#include <cstdarg>
#include <cstdint>

#include "COSAPI_Records.h"

class DevAPI {
public:
  // The operations reachable through callVarSlot, with the argument list each
  // reads after the handle and the context.
  enum class VarSlot {
    ClearCOS,      // none
    DownloadCOS,   // const uint8_t* image, uint64_t length, _COSAPI_ProgressCallback, void* user
    UpdateCOS,     // const uint8_t* image, uint64_t length, _COSAPI_ProgressCallback, void* user, int version
    ToLoader,      // uint64_t, uint64_t, int version
    ExternalAuth,  // uint64_t
    WriteISO,      // uint64_t, const uint8_t* data, uint64_t length
    ReadISO,       // uint64_t, uint8_t* buffer, uint64_t* length
    WriteSN,       // const uint8_t* sn, uint64_t length
    SendCommand,   // const uint8_t* cmd, uint64_t cmdLength, uint8_t* reply, uint64_t* replyLength
    SendCommandEx, // _COSAPI_CMDSET_TYPE kind, then as SendCommand
  };

  DevAPI() = default;
  virtual ~DevAPI();
  DevAPI(const DevAPI&) = delete;
  DevAPI& operator=(const DevAPI&) = delete;

  // Mask bits of _COSAPI_DevInfo this family fills; no handle or context.
  virtual uint32_t getSupportedDevInfo(uint32_t* maskOut) = 0;
  virtual uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) = 0;
  virtual uint32_t formatDevice(void* handle, const void* context, uint8_t mode, const uint8_t* data,
                                uint64_t length);
  virtual uint32_t signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length,
                               uint8_t* signature, uint64_t* signatureLength);
  // Called once after the connection, with the device name. Default: 0, no effect.
  virtual uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength);
  // Closes the device. Default: DeviceIo_DisConnect_Ex, its code converted.
  virtual uint32_t uninitdevice(void* handle, const void* context);
  virtual uint32_t clearCOS(void* handle, const void* context);
  virtual uint32_t downloadCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                               _COSAPI_ProgressCallback progress, void* user);
  // `version` is the list's version word; the entry layer passes 1.
  virtual uint32_t updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                             _COSAPI_ProgressCallback progress, void* user, int32_t version);
  virtual uint32_t toLoader(void* handle, const void* context, uint64_t word1, uint64_t word2, int32_t version);
  virtual uint32_t getChallenge(void* handle, const void* context, uint8_t* buffer, uint64_t* length);
  virtual uint32_t externalAuth(void* handle, const void* context, uint64_t value);
  // (slot 14 is reserved)
  virtual uint32_t writeISO(void* handle, const void* context, uint64_t value, const uint8_t* data,
                            uint64_t length);
  virtual uint32_t readISO(void* handle, const void* context, uint64_t value, uint8_t* buffer, uint64_t* length);
  virtual uint32_t writeSN(void* handle, const void* context, const uint8_t* sn, uint64_t length);
  virtual uint32_t switchSerialParameter(void* handle, const void* context, uint32_t baudRate, uint8_t flowControl,
                                         uint8_t dataBits, uint8_t parity, uint8_t stopBits);
  virtual uint32_t setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength);
  virtual uint32_t importCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength);
  // A raw command in the family's own command form, passed through.
  virtual uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                               uint8_t* reply, uint64_t* replyLength);
  // A raw command of the given form; a family answers "NOT_SUPPORTED" for the
  // forms its link does not carry.
  virtual uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                 const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                 uint64_t* replyLength);
  virtual uint32_t shuffle(void* handle, const void* context);
  virtual uint32_t setUSBSelectiveSuspend(void* handle, const void* context, uint64_t setting);

  // Reads the argument list of `slot` (see VarSlot) and calls its typed method.
  uint32_t callVarSlot(VarSlot slot, void* handle, const void* context, ...);
  uint32_t callVarSlotV(VarSlot slot, void* handle, const void* context, va_list args);
};

#endif  // COSAPI_FRONT_DEVAPI_H

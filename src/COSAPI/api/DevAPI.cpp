/*
 * Default bodies for DevAPI. Most device operations answer COS_ERR_NOT_SUPPORTED without reading
 * their arguments. initdevice succeeds with no effect, and uninitdevice converts the caller's
 * context and disconnects through the device layer. callVarSlot and callVarSlotV turn a variable
 * argument list into a call of the matching typed virtual method, so a family's override is
 * reached from either entry. The list must carry exactly the types callVarSlotV reads for the
 * slot, because va_arg cannot check them.
 */
#include "DevAPI.h"

#include "COSCommon.h"
#include "BaseAPIEx.h"
#include "DeviceIo.h"

DevAPI::~DevAPI() = default;

// formatDevice, signWithSM2, getChallenge, switchSerialParameter, both key setters, shuffle and
// setUSBSelectiveSuspend have no VarSlot, so only a direct virtual call reaches a family's
// override of them.
uint32_t DevAPI::formatDevice(void*, const void*, uint8_t, const uint8_t*, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI::signWithSM2(void*, const void*, const uint8_t*, uint64_t, uint8_t*, uint64_t*) {
  return COS_ERR_NOT_SUPPORTED;
}

// Ignores the device name and its length, so a family that needs no set-up after the connection
// can leave this alone.
uint32_t DevAPI::initdevice(void*, const void*, const uint8_t*, uint64_t) { return COS_OK; }

uint32_t DevAPI::uninitdevice(void* handle, const void* context) {
  _deviceContext devContext;
  // The caller's public context is converted into the device layer's form first; a conversion
  // failure is returned as is, and the device is then not disconnected.
  uint32_t rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext*>(context), &devContext);
  if (rc != COS_OK) return rc;
  rc = DeviceIo_DisConnect_Ex(handle, &devContext);
  // The device layer reports success as 0, which becomes COS_OK; any other transport code goes
  // through COSCommon_DeviceIoRetConvert into a library code.
  return rc == 0 ? COS_OK : COSCommon_DeviceIoRetConvert(rc);
}

uint32_t DevAPI::clearCOS(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI::downloadCOS(void*, const void*, const uint8_t*, uint64_t, _COSAPI_ProgressCallback, void*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI::updateCOS(void*, const void*, const uint8_t*, uint64_t, _COSAPI_ProgressCallback, void*,
                           int32_t) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI::toLoader(void*, const void*, uint64_t, uint64_t, int32_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI::getChallenge(void*, const void*, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI::externalAuth(void*, const void*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI::writeISO(void*, const void*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI::readISO(void*, const void*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI::writeSN(void*, const void*, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI::switchSerialParameter(void*, const void*, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI::setCommCryptKey(void*, const void*, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI::importCommCryptKey(void*, const void*, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI::sendCommand(void*, const void*, const uint8_t*, uint64_t, uint8_t*, uint64_t*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI::sendCommandEx(void*, const void*, _COSAPI_CMDSET_TYPE, const uint8_t*, uint64_t, uint8_t*,
                               uint64_t*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI::shuffle(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI::setUSBSelectiveSuspend(void*, const void*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI::callVarSlot(VarSlot slot, void* handle, const void* context, ...) {
  va_list args;
  // The list starts after context, the last named parameter, and is ended only after callVarSlotV
  // has finished reading from it.
  va_start(args, context);
  uint32_t rc = callVarSlotV(slot, handle, context, args);
  va_end(args);
  return rc;
}

// Each argument is read with the exact type of its list; callers pass
// uint64_t lengths and words, int version words, and pointers as listed.
uint32_t DevAPI::callVarSlotV(VarSlot slot, void* handle, const void* context, va_list args) {
  // Each case reads its arguments in the order the VarSlot comment lists them; reading one out of
  // order or with another type is undefined for that argument and every later one.
  switch (slot) {
    case VarSlot::ClearCOS:
      return clearCOS(handle, context);
    case VarSlot::DownloadCOS: {
      auto image = va_arg(args, const uint8_t*);
      auto length = va_arg(args, uint64_t);
      auto progress = va_arg(args, _COSAPI_ProgressCallback);
      auto user = va_arg(args, void*);
      return downloadCOS(handle, context, image, length, progress, user);
    }
    case VarSlot::UpdateCOS: {
      auto image = va_arg(args, const uint8_t*);
      auto length = va_arg(args, uint64_t);
      auto progress = va_arg(args, _COSAPI_ProgressCallback);
      auto user = va_arg(args, void*);
      // The version is read as a plain int, the type a variadic int argument arrives as, and only
      // then narrowed to int32_t.
      auto version = static_cast<int32_t>(va_arg(args, int));
      return updateCOS(handle, context, image, length, progress, user, version);
    }
    case VarSlot::ToLoader: {
      auto word1 = va_arg(args, uint64_t);
      auto word2 = va_arg(args, uint64_t);
      auto version = static_cast<int32_t>(va_arg(args, int));
      return toLoader(handle, context, word1, word2, version);
    }
    case VarSlot::ExternalAuth:
      return externalAuth(handle, context, va_arg(args, uint64_t));
    case VarSlot::WriteISO: {
      auto value = va_arg(args, uint64_t);
      auto data = va_arg(args, const uint8_t*);
      auto length = va_arg(args, uint64_t);
      return writeISO(handle, context, value, data, length);
    }
    case VarSlot::ReadISO: {
      auto value = va_arg(args, uint64_t);
      auto buffer = va_arg(args, uint8_t*);
      // ReadISO takes its length by pointer, as an in/out value, while WriteISO reads it by value.
      auto length = va_arg(args, uint64_t*);
      return readISO(handle, context, value, buffer, length);
    }
    case VarSlot::WriteSN: {
      auto sn = va_arg(args, const uint8_t*);
      auto length = va_arg(args, uint64_t);
      return writeSN(handle, context, sn, length);
    }
    case VarSlot::SendCommand: {
      auto command = va_arg(args, const uint8_t*);
      auto commandLength = va_arg(args, uint64_t);
      auto reply = va_arg(args, uint8_t*);
      auto replyLength = va_arg(args, uint64_t*);
      return sendCommand(handle, context, command, commandLength, reply, replyLength);
    }
    case VarSlot::SendCommandEx: {
      // The command-set kind is read as unsigned int, the promoted form it travels in, and cast
      // back to _COSAPI_CMDSET_TYPE.
      auto kind = static_cast<_COSAPI_CMDSET_TYPE>(va_arg(args, unsigned int));
      auto command = va_arg(args, const uint8_t*);
      auto commandLength = va_arg(args, uint64_t);
      auto reply = va_arg(args, uint8_t*);
      auto replyLength = va_arg(args, uint64_t*);
      return sendCommandEx(handle, context, kind, command, commandLength, reply, replyLength);
    }
  }
  // Every enumerator returns inside the switch, so only a value outside VarSlot, such as one cast
  // from an integer, reaches this ARGUMENTBAD.
  return COS_ERR_ARGUMENTBAD;
}

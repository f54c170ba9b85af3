// Entry functions of the device-management and PIN objects.
#include <cstring>

#include "AuthAPI.h"
#include "COSAPIDispatch.h"
#include "DevAPI.h"

namespace {

// The device-management object's operations; Call gets (DevAPI*, handle).
template <class Call>
uint32_t dev(_COSAPIContext* libraryContext, Call call) {
  // The member pointer picks the device-management object out of the instance. The lambda runs
  // synchronously inside COSAPI_Dispatch, so the by-reference captures in the entry functions
  // below stay valid for the whole call.
  return COSAPI_Dispatch(libraryContext, &COSInstance::devAPI, call);
}

// The PIN object's operations; Call gets (AuthAPI*, handle).
template <class Call>
uint32_t auth(_COSAPIContext* libraryContext, Call call) {
  // Same path as dev, but through the PIN object. An instance without one makes every PIN entry
  // function below answer NOT_SUPPORTED before any of its arguments is looked at.
  return COSAPI_Dispatch(libraryContext, &COSInstance::authAPI, call);
}

// Version word of the loader hand-over and the firmware update.
constexpr int kLoaderVersion = 1;

}  // namespace

extern "C" {

// The caller's per-call context is forwarded as given, separate from the library context that
// chose the object. key and keyLength are not checked here, so their rules are the object's.
uint32_t COSAPI_ImportCommCryptKey(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* key,
                                   uint64_t keyLength) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->importCommCryptKey(handle, context, key, keyLength);
  });
}

// Forwards to setCommCryptKey with the same arguments and the same lack of checks as
// COSAPI_ImportCommCryptKey.
uint32_t COSAPI_SetCommCryptKey(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* key,
                                uint64_t keyLength) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->setCommCryptKey(handle, context, key, keyLength);
  });
}

// The only entry function in this file that checks its own arguments, because it writes into info
// before the object is reached.
uint32_t COSAPI_GetDeviceInfo(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint32_t mask,
                              _COSAPI_DevInfo* info) {
  if (libraryContext == nullptr || info == nullptr) return COS_ERR_ARGUMENTBAD;
  // Zeroing first means any field that neither this function nor the object fills reads as 0.
  memset(info, 0, sizeof(*info));
  if ((mask & COSAPI_DEVINFO_DEVTYPE) != 0) {
    // The device type comes from the library context, not from the device. Only the low byte of
    // cosType survives, so a cosType of 0x1203 gives deviceType 0x03.
    info->deviceType = static_cast<uint8_t>(static_cast<uint32_t>(libraryContext->cosType) & 0xFFu);
  }
  // The type bit is cleared so the object is asked only for what it must read. A mask of only
  // COSAPI_DEVINFO_DEVTYPE still reaches the object, with a mask of 0.
  const uint32_t deviceMask = mask & ~COSAPI_DEVINFO_DEVTYPE;
  // If deviceType was asked for, it is already set, even when this dispatch then answers
  // NOT_SUPPORTED or the object fails.
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->getDeviceInfo(handle, context, deviceMask, info);
  });
}

// mode, data and length go to the object unchanged; what a mode selects, and whether data may be
// null, is decided there.
uint32_t COSAPI_FormatDevice(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t mode,
                             const uint8_t* data, uint64_t length) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->formatDevice(handle, context, mode, data, length);
  });
}

// signature and signatureLength are handed over as given, so any sizing rule for the signature
// buffer is the object's, not this function's.
uint32_t COSAPI_SignWithSM2(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* data,
                            uint64_t length, uint8_t* signature, uint64_t* signatureLength) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->signWithSM2(handle, context, data, length, signature, signatureLength);
  });
}

// The five serial settings pass through as plain integers; no range is checked here.
uint32_t COSAPI_SwitchSerialParameter(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                      uint32_t baudRate, uint8_t flowControl, uint8_t dataBits, uint8_t parity,
                                      uint8_t stopBits) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->switchSerialParameter(handle, context, baudRate, flowControl, dataBits, parity, stopBits);
  });
}

// Reached through callVarSlot with a slot tag rather than a named method. The tag picks which
// variant runs, and the remaining arguments follow it in order.
uint32_t COSAPI_SendCommand(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* command,
                            uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->callVarSlot(DevAPI::VarSlot::SendCommand, handle, context, command, commandLength, reply,
                            replyLength);
  });
}

// kind is turned into unsigned int before it joins the slot arguments, so the slot receives a
// plain integer rather than the enum type.
uint32_t COSAPI_SendCommandEx(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                              _COSAPI_CMDSET_TYPE kind, const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                              uint64_t* replyLength) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->callVarSlot(DevAPI::VarSlot::SendCommandEx, handle, context, static_cast<unsigned int>(kind),
                            command, commandLength, reply, replyLength);
  });
}

// No data crosses this call; the answer is the object's return code as it stands.
uint32_t COSAPI_Shuffle(_COSAPIContext* libraryContext, const _cosDeviceContext* context) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) { return api->shuffle(handle, context); });
}

uint32_t COSAPI_SetUSBSelectiveSuspend(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                       uint64_t setting) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->setUSBSelectiveSuspend(handle, context, setting);
  });
}

// progress and user travel as a pair to the object, and kLoaderVersion (1) is added as the last
// slot argument.
uint32_t COSAPI_FPModule_UpdateCOS(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                   const uint8_t* image, uint64_t length, _COSAPI_ProgressCallback progress,
                                   void* user) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->callVarSlot(DevAPI::VarSlot::UpdateCOS, handle, context, image, length, progress, user,
                            kLoaderVersion);
  });
}

// word1 and word2 are forwarded unchanged, followed by the same version word as in
// COSAPI_FPModule_UpdateCOS.
uint32_t COSAPI_FPModule_ToLoader(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint64_t word1,
                                  uint64_t word2) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->callVarSlot(DevAPI::VarSlot::ToLoader, handle, context, word1, word2, kLoaderVersion);
  });
}

// Same arguments as COSAPI_FPModule_UpdateCOS, but no version word is appended, so the DownloadCOS
// slot receives one argument fewer.
uint32_t COSAPI_FPModule_DownloadCOS(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                     const uint8_t* image, uint64_t length, _COSAPI_ProgressCallback progress,
                                     void* user) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->callVarSlot(DevAPI::VarSlot::DownloadCOS, handle, context, image, length, progress, user);
  });
}

// Slot call with nothing beyond the handle and the per-call context.
uint32_t COSAPI_FPModule_ClearCOS(_COSAPIContext* libraryContext, const _cosDeviceContext* context) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->callVarSlot(DevAPI::VarSlot::ClearCOS, handle, context);
  });
}

// sn and length pass through; no terminator is expected or added here.
uint32_t COSAPI_FPModule_WriteSN(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* sn,
                                 uint64_t length) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->callVarSlot(DevAPI::VarSlot::WriteSN, handle, context, sn, length);
  });
}

// buffer and length go to the object as given, so how length is read and written back is settled
// there.
uint32_t COSAPI_FPModule_GetChallenge(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                      uint8_t* buffer, uint64_t* length) {
  return dev(libraryContext, [&](DevAPI* api, void* handle) {
    return api->getChallenge(handle, context, buffer, length);
  });
}

// pinKind is forwarded unchanged to the object, together with the PIN buffer and its length.
uint32_t COSAPI_InitPIN(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                        const uint8_t* pin, uint64_t pinLength) {
  return auth(libraryContext, [&](AuthAPI* api, void* handle) {
    return api->initPIN(handle, context, pinKind, pin, pinLength);
  });
}

uint32_t COSAPI_VerifyPIN(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                          const uint8_t* pin, uint64_t pinLength) {
  return auth(libraryContext, [&](AuthAPI* api, void* handle) {
    return api->verifyPIN(handle, context, pinKind, pin, pinLength);
  });
}

// Both PINs go through with their own lengths, the old one before the new one.
uint32_t COSAPI_ChangePIN(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                          const uint8_t* oldPin, uint64_t oldLength, const uint8_t* newPin, uint64_t newLength) {
  return auth(libraryContext, [&](AuthAPI* api, void* handle) {
    return api->changePIN(handle, context, pinKind, oldPin, oldLength, newPin, newLength);
  });
}

// count is written by the object, if at all; this function does not touch it.
uint32_t COSAPI_GetRetryCount(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                              uint64_t* count) {
  return auth(libraryContext, [&](AuthAPI* api, void* handle) {
    return api->getRetryCount(handle, context, pinKind, count);
  });
}

uint32_t COSAPI_GetPINInitState(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                                uint8_t* state) {
  return auth(libraryContext, [&](AuthAPI* api, void* handle) {
    return api->getPINInitState(handle, context, pinKind, state);
  });
}

// Unlike the other PIN calls, nothing is read back: the return code is the whole answer.
uint32_t COSAPI_ClearPINState(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind) {
  return auth(libraryContext, [&](AuthAPI* api, void* handle) { return api->clearPINState(handle, context, pinKind); });
}

// state goes to the object untouched, as in COSAPI_GetPINInitState.
uint32_t COSAPI_GetPINVerifyState(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                                  uint8_t* state) {
  return auth(libraryContext, [&](AuthAPI* api, void* handle) {
    return api->getPINVerifyState(handle, context, pinKind, state);
  });
}

}  // extern "C"

/*
 * Supplies one shared function list whose five operations ignore every argument and return
 * DEVIO_ERR_CALL_NOT_SUPPORTED, with no side effects.
 */
#include "DeviceIo_Transports.h"

namespace {

uint32_t unsupportedEnum(void*, char*, uint32_t*, uint32_t*) { return DEVIO_ERR_CALL_NOT_SUPPORTED; }
uint32_t unsupportedConnect(const char*, const _deviceContext*, void**) { return DEVIO_ERR_CALL_NOT_SUPPORTED; }
uint32_t unsupportedDisConnect(void*, const _deviceContext*) { return DEVIO_ERR_CALL_NOT_SUPPORTED; }
uint32_t unsupportedSendCmd(void*, const _deviceContext*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
  return DEVIO_ERR_CALL_NOT_SUPPORTED;
}
uint32_t unsupportedReset(void*, const _deviceContext*, uint8_t*, uint32_t*) { return DEVIO_ERR_CALL_NOT_SUPPORTED; }

// A constant with static storage, so the returned pointer stays valid for the whole process and
// every caller gets the same address.
constexpr _DEV_FUNCLIST kUnsupportedList = {unsupportedEnum, unsupportedConnect, unsupportedDisConnect,
                                            unsupportedSendCmd, unsupportedReset};

}  // namespace

extern "C" const _DEV_FUNCLIST* DeviceIo_Inner_UnsupportedFuncList(void) { return &kUnsupportedList; }

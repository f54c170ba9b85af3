#include "DeviceIo_Transports.h"

/*
 * Function lists of the HID transport's device types. This build does
 * not carry the transport yet: every one of its types answers
 * DEVIO_ERR_CALL_NOT_SUPPORTED.
 */
extern "C" const _DEV_FUNCLIST* DeviceIo_Inner_HidFuncList(_DEV_DEVTYPE code) {
  (void)code;
  return DeviceIo_Inner_UnsupportedFuncList();
}

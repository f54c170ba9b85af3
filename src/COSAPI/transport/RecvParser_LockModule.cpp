/*
 * Maps the lock module's one-byte confirmation code to a library code with one switch and no
 * state; several codes share a result, e.g. 0x04, 0x05 and 0x06 all give DEV_FP_BAD_IMAGE.
 */
#include "RecvParser_LockModule.h"

#include "COSCommon.h"

uint32_t RecvParser_LockModule::receiveData2COSRet(uint8_t code) {
  switch (code) {
    case 0x00: return COS_OK;
    case 0x01: return COS_ERR_COMMUNICATE_FAIL;
    case 0x04:
    case 0x05:
    case 0x06: return COS_ERR_DEV_FP_BAD_IMAGE;
    case 0x07: return COS_ERR_DEV_FP_NO_FINGER_FEATURE;
    case 0x10:
    case 0x11:
    case 0x18: return COS_ERR_DEV_STORAGE_ERROR;
    case 0x26: return COS_ERR_DEV_TIMEOUT;
    case 0x33: return COS_ERR_DEV_FP_NOT_FULL_FINGER;
    default: return COS_ERR_UNKOWN;
  }
}

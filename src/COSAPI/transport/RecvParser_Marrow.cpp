/*
 * Maps a secure disk's status byte to a library code with one switch on the status and no state;
 * only status 0x0F also looks at the command byte, through a nested switch.
 */
#include "RecvParser_Marrow.h"

#include "COSCommon.h"

uint32_t RecvParser_Marrow::receiveData2COSRet(uint8_t command, uint8_t status) {
  switch (status) {
    case 0x00: return COS_OK;
    case 0x01: return COS_ERR_DEV_FP_COMMON_ERROR;
    case 0x02: return COS_ERR_DEV_OP_CANCEL;
    case 0x03:
    case 0x27: return COS_ERR_DEV_FP_NO_FINGER;
    case 0x05:
    case 0x28: return COS_ERR_DEV_FP_NOT_FULL_FINGER;
    case 0x06:
    case 0x20: return COS_ERR_DEV_FP_NO_FINGER_FEATURE;
    case 0x07: return COS_ERR_DEV_FP_BAD_IMAGE;
    case 0x08: return COS_ERR_DEV_STORAGE_FULL;
    case 0x0A: return COS_ERR_DEV_SENSOR_ERROR;
    case 0x0B: return COS_ERR_IN_DATA_INVALID;
    case 0x0C: return COS_ERR_DEV_STORAGE_ERROR;
    case 0x0D: return COS_ERR_DEV_PIN_VERIFY_FAIL;
    case 0x0E: return COS_ERR_COMMAND_INVALID;
    // Example: command 0xD3 with status 0x0F gives PIN_LOCKED, while command 0x10 with the same
    // status gives STATE_INVALID.
    case 0x0F:
      switch (command) {
        case 0x81:
        case 0x83:
        case 0xD0: return COS_ERR_DEV_NEED_PIN;
        case 0xD3:
        case 0xD4: return COS_ERR_DEV_PIN_LOCKED;
        default: return COS_ERR_DEV_STATE_INVALID;
      }
    case 0x19: return COS_ERR_DEV_FP_REDUNDANT;
    case 0x21: return COS_ERR_DEV_FP_GOOD_FINGER;
    case 0x25: return COS_ERR_DEV_WAITING;
    // Every unlisted status lands here, so this map never returns UNKOWN.
    default: return COS_ERR_DEV_RUN_COMMAND_FAIL;
  }
}

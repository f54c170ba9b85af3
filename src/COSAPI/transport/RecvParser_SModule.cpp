/*
 * Maps a fingerprint module's return byte to a library code with one switch and no state; success
 * and most failures come in parallel 0xDx, 0xEx and 0xFx groups that share a result.
 */
#include "RecvParser_SModule.h"

#include "COSCommon.h"

uint32_t RecvParser_SModule::receiveData2COSRet(uint8_t returnByte) {
  switch (returnByte) {
    // Four different bytes give success, so a caller cannot tell from the result which of them the
    // module sent.
    case 0x00:
    case 0xD1:
    case 0xE1:
    case 0xF1: return COS_OK;
    case 0xD0:
    case 0xE0:
    case 0xF0: return COS_ERR_DEV_WAITING;
    case 0xD2:
    case 0xE2:
    case 0xF2: return COS_ERR_DEV_FP_COMMON_ERROR;
    case 0xD3:
    case 0xE3:
    case 0xF3: return COS_ERR_DEV_OP_CANCEL;
    case 0xD4:
    case 0xE7:
    case 0xF4: return COS_ERR_DEV_FP_NO_FINGER;
    case 0xD5:
    case 0xE8:
    case 0xF5: return COS_ERR_DEV_FP_NOT_FULL_FINGER;
    case 0xD6:
    case 0xEB: return COS_ERR_DEV_FP_WAIT_FINGEROFF;
    case 0xE4: return COS_ERR_DEV_FP_GOOD_FINGER;
    case 0xE5: return COS_ERR_DEV_FP_REDUNDANT;
    case 0xE6: return COS_ERR_DEV_FP_BAD_IMAGE;
    case 0xE9:
    case 0xF6: return COS_ERR_DEV_STORAGE_ERROR;
    case 0xEA:
    case 0xF7: return COS_ERR_DEV_TIMEOUT;
    case 0xEC: return COS_ERR_DEV_FP_MULTI_FINGER;
    case 0xFA:
    case 0xFB: return COS_ERR_DEV_STATE_INVALID;
    case 0xFC: return COS_ERR_COMMAND_INVALID;
    case 0xFF: return COS_ERR_COMMAND_CRC_ERROR; /* the module found a CRC error in our command */
    // Any byte not listed, including gaps such as 0xD7..0xDF, 0xF8, 0xFD and 0xFE, gives UNKOWN.
    default: return COS_ERR_UNKOWN;
  }
}

/*
 * Translates ISO 7816 status words and fingerprint state bytes into library codes, keeping no
 * state. receiveData2COSRet splits the word into SW1 and SW2, tests 9000 first, then dispatches on
 * SW1. The 69 and 6A classes go to helper switches on SW2, and 6B and 6E test SW2 inline. 6F hands
 * SW2 to fpState2COSRet, which callers can also use alone on a state byte.
 */
#include "RecvParser_SKF.h"

#include "COSCommon.h"

// Most state bytes lie in 0xD0..0xF8, and bytes from different groups share a result, e.g. 0xD2
// and 0xE6 both give FP_BAD_IMAGE; 0x00 is not success here but DEV_BUSY.
uint32_t RecvParser_SKF::fpState2COSRet(uint8_t stateByte) {
  switch (stateByte) {
    case 0xD1:
    case 0xE1:
    case 0xF1: return COS_OK;
    case 0x00: return COS_ERR_DEV_BUSY;
    case 0x03: return COS_ERR_DEV_STATE_INVALID;
    case 0x05: return COS_ERR_DEV_DATA_NOT_FOUND;
    case 0x08:
    case 0xE9:
    case 0xF6: return COS_ERR_DEV_STORAGE_ERROR;
    case 0x09:
    case 0xE2:
    case 0xF2: return COS_ERR_DEV_FP_COMMON_ERROR;
    case 0xD0:
    case 0xE0:
    case 0xF0: return COS_ERR_DEV_WAITING;
    case 0xD2:
    case 0xE6: return COS_ERR_DEV_FP_BAD_IMAGE;
    case 0xD6: return COS_ERR_DEV_FP_WAIT_FINGEROFF;
    case 0xE3:
    case 0xF3: return COS_ERR_DEV_OP_CANCEL;
    case 0xE4: return COS_ERR_DEV_FP_GOOD_FINGER;
    case 0xE5: return COS_ERR_DEV_FP_REDUNDANT;
    case 0xE7:
    case 0xF4: return COS_ERR_DEV_FP_NO_FINGER;
    case 0xE8:
    case 0xF5: return COS_ERR_DEV_FP_NOT_FULL_FINGER;
    case 0xEA:
    case 0xF7: return COS_ERR_DEV_TIMEOUT;
    case 0xF8: return COS_ERR_DEV_FP_VERIFY_OK_WITHOUT_AUTH;
    default: return COS_ERR_UNKOWN;
  }
}

namespace {

/* 6Axx: wrong data or a missing object. */
uint32_t map6A(uint8_t sw2) {
  // Unlisted SW2 values fall back to IN_DATA_INVALID, the same result as 6A00 and 6A80, not
  // UNKOWN.
  switch (sw2) {
    case 0x00:
    case 0x80: return COS_ERR_IN_DATA_INVALID;
    case 0x81: return COS_ERR_NOT_SUPPORTED;
    case 0x82:
    case 0x93: return COS_ERR_FILE_NOT_FOUND;
    case 0x83:
    case 0x88: return COS_ERR_DEV_DATA_NOT_FOUND;
    case 0x84: return COS_ERR_DEV_STORAGE_FULL;
    case 0x85:
    case 0x87: return COS_ERR_DATA_LEN_ERROR;
    case 0x86: return COS_ERR_DEV_P1P2_INVALID;
    case 0x89: return COS_ERR_APP_EXISTS;
    case 0x8A: return COS_ERR_APP_REOPEN;
    case 0x8B: return COS_ERR_APP_NOT_FOUND;
    case 0x8C: return COS_ERR_SYM_KEY_NOT_FOUND;
    case 0x90: return COS_ERR_APP_MUTLIOPEN_ERROR;
    case 0x91:
    case 0x94: return COS_ERR_CONT_NOT_FOUND;
    case 0x92: return COS_ERR_FILE_EXISTS;
    case 0x95: return COS_ERR_CONT_KEYPAIR_NOT_FOUND;
    case 0x96: return COS_ERR_CERT_NOT_FOUND;
    case 0x97: return COS_ERR_DATA_WRITE_ERROR;
    case 0x98: return COS_ERR_ASYM_VERIFY_ERROR;
    case 0x99: return COS_ERR_SESSKEY_ALG_INVALID;
    case 0x9A: return COS_ERR_ASYM_ENC_ERROR;
    case 0x9B: return COS_ERR_ASYM_DEC_ERROR;
    case 0x9C: return COS_ERR_ASYM_SIG_ERROR;
    case 0x9D: return COS_ERR_HASH_ALG_INVALID;
    case 0x9E: return COS_ERR_NEED_MORE_DATA;
    case 0x9F: return COS_ERR_KEY_NOT_FOUND;
    default: return COS_ERR_IN_DATA_INVALID;
  }
}

/* 69xx: the command is not allowed now. */
uint32_t map69(uint8_t sw2) {
  switch (sw2) {
    case 0x81: return COS_ERR_DEV_STRUCT_INVALID;
    case 0x82: return COS_ERR_DEV_NEED_PIN;
    case 0x83: return COS_ERR_DEV_PIN_LOCKED;
    case 0x84: return COS_ERR_DEV_DATA_NOT_FOUND;
    case 0x85: return COS_ERR_DEV_STATE_INVALID;
    case 0x88: return COS_ERR_SM_OBJ_ERROR;
    case 0x8A: return COS_ERR_APP_NOT_OPEN;
    default: return COS_ERR_COMMAND_INVALID; /* 6900, 6986 and the rest */
  }
}

}  // namespace

uint32_t RecvParser_SKF::receiveData2COSRet(uint16_t statusWord) {
  // Example: 0x6A82 gives sw1 0x6A and sw2 0x82, which map6A turns into FILE_NOT_FOUND.
  const uint8_t sw1 = static_cast<uint8_t>(statusWord >> 8);
  const uint8_t sw2 = static_cast<uint8_t>(statusWord & 0xFF);

  // Only the exact word 9000 is success; any other 90xx reaches the switch and, having no 0x90
  // case, gives UNKOWN.
  if (statusWord == 0x9000) {
    return COS_OK;
  }
  switch (sw1) {
    case 0x63: return COS_ERR_DEV_PIN_VERIFY_FAIL;
    case 0x64:
    case 0x65: return COS_ERR_DEV_STORAGE_ERROR;
    case 0x67: return COS_ERR_DATA_LEN_ERROR;
    case 0x68:
    case 0x6D: return COS_ERR_COMMAND_INVALID;
    case 0x69: return map69(sw2);
    case 0x6A: return map6A(sw2);
    case 0x6B:
      // 6B00 and 6B01 have their own codes; every other 6Bxx is taken as a bad P1/P2.
      if (sw2 == 0x00) return COS_ERR_FILE_OFFSET_OVERFLOW;
      if (sw2 == 0x01) return COS_ERR_KEYAGREE_DATA_GEN_ERROR;
      return COS_ERR_DEV_P1P2_INVALID;
    case 0x6C: return COS_ERR_DEV_LE_INVALID;
    case 0x6E:
      // Only 6E01 and 6E02 are singled out; the rest of 6Exx gives COMMAND_INVALID, as all of 68xx
      // and 6Dxx do.
      if (sw2 == 0x01) return COS_ERR_FILE_SIZE_OVERFLOW;
      if (sw2 == 0x02) return COS_ERR_CON_EXISTS;
      return COS_ERR_COMMAND_INVALID;
    // Example: 6FE4 passes 0xE4 and gives FP_GOOD_FINGER; 6F00 gives DEV_BUSY rather than success.
    case 0x6F: return fpState2COSRet(sw2);
    default: return COS_ERR_UNKOWN;
  }
}

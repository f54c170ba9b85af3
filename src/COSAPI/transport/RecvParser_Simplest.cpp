/*
 * Maps the bridge's status byte to a library code with one switch and no state; only 0x00 is
 * success.
 */
#include "RecvParser_Simplest.h"

#include "COSCommon.h"

uint32_t RecvParser_Simplest::receiveData2COSRet(uint8_t status) {
  switch (status) {
    case 0x00: return COS_OK;
    case 0x01: return COS_ERR_DEV_RUN_COMMAND_FAIL;
    case 0x02: return COS_ERR_DEV_TIMEOUT;
    default: return COS_ERR_UNKOWN;
  }
}

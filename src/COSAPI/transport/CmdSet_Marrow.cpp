/*
 * Stores a secure-disk COS command byte and a borrowed data pointer once data and length are found
 * to agree.
 */
#include "CmdSet_Marrow.h"

#include "COSCommon.h"

uint32_t CmdSet_Marrow::compose(uint8_t command, const uint8_t* data, uint64_t length) {
  if ((data == nullptr) != (length == 0)) {
    return COS_ERR_ARGUMENTBAD;
  }
  m_command = command;
  m_data = data;
  m_dataLen = length;
  return COS_OK;
}

/*
 * Records a card-reader command's INS, P1, P2 and borrowed data, refusing a pointer without a
 * length or a length without a pointer.
 */
#include "CmdSet_Reader.h"

#include "COSCommon.h"

uint32_t CmdSet_Reader::compose(uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t length) {
  if ((data == nullptr) != (length == 0)) {
    return COS_ERR_ARGUMENTBAD;
  }
  m_ins = ins;
  m_p1 = p1;
  m_p2 = p2;
  m_data = data;
  m_dataLen = length;
  return COS_OK;
}

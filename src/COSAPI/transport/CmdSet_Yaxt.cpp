/*
 * Stores a disk-loader command byte with borrowed parameter and payload pointers.
 */
#include "CmdSet_Yaxt.h"

#include "COSCommon.h"

uint32_t CmdSet_Yaxt::compose(uint8_t command, const uint8_t* parameters, uint64_t parametersLength,
                              const uint8_t* payload, uint64_t payloadLength) {
  // A null payload with length 0 is accepted, and the parameter pointer and length pass in any
  // combination.
  if (payloadLength != 0 && payload == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  m_command = command;
  m_params = parameters;
  m_paramsLen = parametersLength;
  m_payload = payload;
  m_payloadLen = payloadLength;
  return COS_OK;
}

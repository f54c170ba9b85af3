/*
 * Sets one of three bridge command forms, and m_form records which overload ran last.
 */
#include "CmdSet_Simplest.h"

#include "COSCommon.h"

uint32_t CmdSet_Simplest::compose(uint8_t command, const uint8_t* data, uint64_t length) {
  if ((data == nullptr) != (length == 0)) {
    return COS_ERR_ARGUMENTBAD;
  }
  m_command = command;
  m_data = data;
  m_dataLen = length;
  m_form = FORM_DATA;
  return COS_OK;
}

// m_data is not touched here, so a pointer from an earlier form-1 call stays in the set alongside
// FORM_LENGTH.
uint32_t CmdSet_Simplest::compose(uint8_t command, uint64_t length) {
  m_command = command;
  m_dataLen = length;
  m_form = FORM_LENGTH;
  return COS_OK;
}

// m_data and m_dataLen keep whatever an earlier call left, and only m_form changes to FORM_BARE.
uint32_t CmdSet_Simplest::compose(uint8_t command) {
  m_command = command;
  m_form = FORM_BARE;
  return COS_OK;
}

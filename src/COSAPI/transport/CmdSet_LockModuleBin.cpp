/*
 * Keeps a caller-built lock-module packet by pointer, so the caller's bytes must outlive the set.
 */
#include "CmdSet_LockModuleBin.h"

#include "COSCommon.h"

uint32_t CmdSet_LockModuleBin::compose(const uint8_t* data, uint64_t length) {
  if (length != 0 && data == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  m_data = data;
  m_dataLen = length;
  return COS_OK;
}

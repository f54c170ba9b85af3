/*
 * Framing that accepts no command set: each operation checks only for a null set, answering
 * ARGUMENTBAD, and otherwise answers CMDSET_NOT_SUPPORT. All other arguments are ignored.
 */
#include "CmdProtocal_CCoreCryptStore.h"

#include "COSCommon.h"

uint32_t CmdProtocal_CCoreCryptStore::wrapCmd(const CmdCryptParam*, const ProtocalParam*, const CmdSet* request,
                                              uint8_t*, uint64_t*) {
  return request == nullptr ? COS_ERR_ARGUMENTBAD : COS_ERR_CMDSET_NOT_SUPPORT;
}

uint32_t CmdProtocal_CCoreCryptStore::unwrapCmd(const CmdCryptParam*, const ProtocalParam*, const uint8_t*, uint64_t,
                                                CmdSet* reply) {
  return reply == nullptr ? COS_ERR_ARGUMENTBAD : COS_ERR_CMDSET_NOT_SUPPORT;
}

/*
 * CmdProtocal_CCoreCryptStore: framing of the TF-card block store, which
 * carries no command set: its transport hands sector requests to the
 * transport layer as device-parameter contexts. Both operations give
 * ARGUMENTBAD for a null set and CMDSET_NOT_SUPPORT for any other.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_CCORECRYPTSTORE_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_CCORECRYPTSTORE_H

#include "CmdProtocal.h"

class CmdProtocal_CCoreCryptStore : public CmdProtocal {
 public:
  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;
};

#endif

/*
 * CmdProtocal_SerialSimple: the raw serial link puts no frame around the
 * bytes. Carries "CMDSET_BINSTREAM" only.
 *
 * wrapCmd: the stream's bytes unchanged (an empty stream gives an empty
 * request); bytes without a data pointer or a null outLength give
 * ARGUMENTBAD; output rules of CmdProtocal::deliverFrame.
 * unwrapCmd: null bytes ARGUMENTBAD; every received byte is reply data.
 * The parameter and session key records are not read.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_SERIALSIMPLE_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_SERIALSIMPLE_H

#include "CmdProtocal.h"

class CmdProtocal_SerialSimple : public CmdProtocal {
 public:
  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;
};

#endif

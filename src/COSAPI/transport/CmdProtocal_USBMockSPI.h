/*
 * CmdProtocal_USBMockSPI: frame of the USB-to-SPI bridge. Carries
 * "CMDSET_SIMPLEST" only.
 *
 * Request, by the set's form:
 *   1 (command with data):   command, data length (2 bytes, big-endian), data
 *   2 (command with length): command, the length (2 bytes, big-endian)
 *   3 and any other form:    command
 * Form 2 writes its length as the low 16 bits. Form 1 with a nonzero length
 * and no data, or with more than 65535 data bytes, a null set or a null
 * outLength give ARGUMENTBAD; output rules of CmdProtocal::deliverFrame.
 *
 * Answer: byte 0 is the bridge's status byte (stored in the set, not judged
 * here; RecvParser_Simplest maps it), the rest is the reply data. Null bytes
 * ARGUMENTBAD, an empty answer RECEIVE_DATA_INVALID, null set ARGUMENTBAD.
 * The parameter and session key records are not read.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_USBMOCKSPI_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_USBMOCKSPI_H

#include "CmdProtocal.h"

class CmdProtocal_USBMockSPI : public CmdProtocal {
 public:
  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;
};

#endif

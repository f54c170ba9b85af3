/*
 * CmdProtocal_Bluetooth: framing of the Bluetooth e-wallet and printer link.
 * The Bluetooth transport answers every operation as not supported, so these
 * frames never reach a device on this platform.
 *
 * Names carried, compared in this order: "CMDSET_BINSTREAM",
 * "CMDSET_SMODULEBIN", "CMDSET_SMODULE".
 *
 * wrapCmd:
 *   "CMDSET_BINSTREAM":  the bytes unchanged (bytes without a data pointer or
 *                        a null outLength: ARGUMENTBAD);
 *   "CMDSET_SMODULEBIN": the caller's frame and its CRC-16 (ModuleFrame);
 *   "CMDSET_SMODULE":    the module frame, SM4-CBC enciphered when a session
 *                        key record is given (ModuleFrame).
 * unwrapCmd:
 *   "CMDSET_BINSTREAM":  every received byte is reply data (null bytes with a
 *                        nonzero length: ARGUMENTBAD);
 *   "CMDSET_SMODULEBIN": ModuleFrame::parseBin (fewer than 11 bytes
 *                        ARGUMENTBAD, CRC mismatch RECEIVE_DATA_INVALID);
 *   "CMDSET_SMODULE":    a module-frame reply is not unpacked on this link:
 *                        null bytes ARGUMENTBAD, otherwise always
 *                        RECEIVE_DATA_INVALID.
 * The parameter record is not read; the framing keeps no state.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_BLUETOOTH_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_BLUETOOTH_H

#include "CmdProtocal.h"

class CmdProtocal_Bluetooth : public CmdProtocal {
 public:
  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;
};

#endif

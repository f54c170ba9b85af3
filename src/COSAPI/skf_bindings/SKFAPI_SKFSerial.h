/*
 * SKFAPI_SKFSerial: the smart-token interface of a token behind the serial
 * module link. Every operation is the engine's (SKFTokenEngine); this class
 * supplies the link: APDUs in CmdSet_UKeyEx sets carried as module-frame
 * bodies by the generic BaseAPIEx_SerialFPModule::sendCommand (one attempt,
 * no module-command repeats), with an empty frame record and the
 * transport's channel key in force, read again at every exchange: null until
 * the device-management object sets a key, after which every body travels
 * SM4-CBC enciphered.
 *
 * The raw pass-through writes the caller's bytes with no module frame and
 * hands back the whole module frame read (sync bytes, header and CRC), not
 * deciphered.
 *
 * Concurrency: neither this class nor the transport takes a lock. Callers
 * use one token from one thread at a time, and serialise operations of
 * several exchanges (a challenge and the command that uses it, pieces of a
 * file) themselves. Until a channel key is set, PINs and keys travel in
 * plain; that is the token's protocol.
 *
 * The transport is not owned; a null transport answers BASEAPI_INVALID to
 * every device operation.
 */
#ifndef COSAPI_SKF_BINDINGS_SKFAPI_SKFSERIAL_H
#define COSAPI_SKF_BINDINGS_SKFAPI_SKFSERIAL_H

#include "SKFTokenEngine.h"

class BaseAPIEx_SerialFPModule;
class CmdSet;

class SKFAPI_SKFSerial : public SKFTokenEngine {
 public:
  explicit SKFAPI_SKFSerial(BaseAPIEx_SerialFPModule* transport);
  ~SKFAPI_SKFSerial() override;

  BaseAPIEx_SerialFPModule* transport() const { return m_transport; }

 protected:
  bool transportPresent() const override;
  std::unique_ptr<CmdSet_Apdu> newApduSet() const override;
  uint32_t exchangeApdu(void* handle, const void* context, const CmdSet_Apdu& request, CmdSet_Apdu& reply) override;
  uint32_t exchangeRaw(void* handle, const void* context, const CmdSet_BinStream& request,
                       CmdSet_BinStream& reply) override;
  /* Digests check the hash with checkHashAlg alone; digestFinal with a null
   * input and a nonzero length sends that many zero bytes. */
  DigestRules digestRules() const override { return DigestRules{false, true}; }

 private:
  uint32_t exchange(void* handle, const void* context, const CmdSet& request, CmdSet& reply);

  BaseAPIEx_SerialFPModule* m_transport;
};

#endif

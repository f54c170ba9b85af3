/*
 * SKFAPI_7315Tevrak: the smart-token interface of the radio device's
 * security element. Every operation is the engine's (SKFTokenEngine); this
 * class supplies the link: APDUs in CmdSet_UKeyEx sets, each exchange one
 * BaseAPIEx_7315Tevrak::sendCommand with a ProtocalParam_7315Tevrak of a
 * fresh frame tag, reserved word 1 and command word 0x0470, and neither a
 * crypt nor a control record.
 *
 * Frame tag: two bytes from OpenSSL's generator (RAND_bytes) per exchange;
 * the process-wide C generator is never touched. When the generator fails,
 * the exchange ends with CRYPTO_FAIL before anything is written.
 *
 * Size limit of this link: one frame carries at most 8180 payload bytes, so
 * a command whose serialised APDU is longer is refused with BUFFER_TOO_SMALL
 * before anything is written, where the HID and serial links carry every
 * APDU up to 65,535 data bytes.
 *
 * Concurrency: neither this class nor the transport takes a lock. Callers
 * use one token from one thread at a time, and serialise operations of
 * several exchanges (a challenge and the command that uses it, pieces of a
 * file) themselves. Commands and replies travel in plain on this link, PINs
 * and keys included; that is the token's protocol.
 *
 * The transport is not owned; a null transport answers BASEAPI_INVALID to
 * every device operation.
 */
#ifndef COSAPI_SKF_BINDINGS_SKFAPI_7315TEVRAK_H
#define COSAPI_SKF_BINDINGS_SKFAPI_7315TEVRAK_H

#include "SKFTokenEngine.h"

class BaseAPIEx_7315Tevrak;
class CmdSet;

class SKFAPI_7315Tevrak : public SKFTokenEngine {
 public:
  /* The command word of the smart-token commands. */
  static constexpr uint16_t kCommandWord = 0x0470;

  explicit SKFAPI_7315Tevrak(BaseAPIEx_7315Tevrak* transport);
  ~SKFAPI_7315Tevrak() override;

  BaseAPIEx_7315Tevrak* transport() const { return m_transport; }

 protected:
  bool transportPresent() const override;
  std::unique_ptr<CmdSet_Apdu> newApduSet() const override;
  uint32_t exchangeApdu(void* handle, const void* context, const CmdSet_Apdu& request, CmdSet_Apdu& reply) override;
  uint32_t exchangeRaw(void* handle, const void* context, const CmdSet_BinStream& request,
                       CmdSet_BinStream& reply) override;
  /* Digests check the hash with checkHashAlg alone; digestFinal with a null
   * input and a nonzero length sends that many zero bytes. */
  DigestRules digestRules() const override { return DigestRules{false, true}; }
  /* A fresh frame tag; CRYPTO_FAIL when the generator fails. */
  virtual uint32_t newFrameTag(uint16_t* tag);

 private:
  uint32_t exchange(void* handle, const void* context, const CmdSet& request, CmdSet& reply);

  BaseAPIEx_7315Tevrak* m_transport;
};

#endif

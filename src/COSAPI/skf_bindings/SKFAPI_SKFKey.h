/*
 * SKFAPI_SKFKey: the smart-token interface of a token on the HID key link.
 * Every operation is the engine's (SKFTokenEngine); this class supplies the
 * link: APDUs in CmdSet_UKeyEx sets, each exchange one
 * BaseAPIEx_HIDKey::sendCommand with fresh report parameters
 * (ProtocalParam_HIDSKFKey: "KRVN" both ways, channel D0 at position 4,
 * 64-byte reports, timeout 0, one trailing report read and dropped) and
 * neither a crypt nor a control record. A transport made with an extra-read
 * value of its own replaces the trailing read by that value.
 *
 * Timeout 0 means no limit per report; the transport still ends every
 * exchange by its own deadline (BaseAPIEx_HIDKey::exchangeTimeoutMs).
 *
 * Concurrency: the transport holds the device's named lock for one exchange.
 * Operations of several exchanges (a challenge and the command that uses it,
 * pieces of a file) are not atomic: callers that share a token serialise
 * them. Commands and replies travel in plain on this link, PINs and keys
 * included; that is the token's protocol.
 *
 * The transport is not owned; a null transport answers BASEAPI_INVALID to
 * every device operation.
 */
#ifndef COSAPI_SKF_BINDINGS_SKFAPI_SKFKEY_H
#define COSAPI_SKF_BINDINGS_SKFAPI_SKFKEY_H

#include "SKFTokenEngine.h"

class BaseAPIEx_HIDKey;

class SKFAPI_SKFKey : public SKFTokenEngine {
 public:
  explicit SKFAPI_SKFKey(BaseAPIEx_HIDKey* transport);
  ~SKFAPI_SKFKey() override;

  BaseAPIEx_HIDKey* transport() const { return m_transport; }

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

  BaseAPIEx_HIDKey* m_transport;
};

#endif

/*
 * TestAPI_FPModuleBase: the module self-tests every fingerprint-module link
 * shares. Each command is one module command (CmdSet_SModule) whose return
 * byte maps through RecvParser_SModule; a link class says how the command
 * travels (sendModuleCommand: its own parameter record, the transport's
 * session key record in force, no control record) and where the module's
 * feature record is.
 *
 *   testSM4(mode)          FE [01] for a nonzero mode, FE [02] for 0
 *   testSM2(out, length)   FE [00]; the reply data under the size-query rules
 *                          (null out: the length; short: BUFFER_TOO_SMALL,
 *                          length unchanged). A null length: ARGUMENTBAD.
 *   checkDeviceValid()     08, sent only when the link's rule asks for no
 *                          feature or the module's feature record offers the
 *                          self-check. Without a feature record the check is
 *                          not made and 0 is returned, so "not checked" and
 *                          "valid" look alike to the caller.
 *
 * Checks: transport (BASEAPI_INVALID), opened token (RECVPARSER_INVALID),
 * then the arguments; nothing is sent when one fails. Transport failures are
 * returned unchanged. The commands run on the caller's context, except the
 * device check of a link that gives it a time-out of its own (on a copy of
 * the caller's context).
 *
 * The transport is the device's shared one (not owned); the token is owned.
 * No lock, no state beyond the two fields.
 */
#ifndef COSAPI_DEVICES_TESTAPI_FPMODULEBASE_H
#define COSAPI_DEVICES_TESTAPI_FPMODULEBASE_H

#include <cstdint>
#include <memory>

#include "COSDeviceContext.h"
#include "TestAPI.h"

class BaseAPIEx;
class CmdSet_SModule;
class COSFeature_FPModule;
class RecvParser_SModule;

class TestAPI_FPModuleBase : public TestAPI {
 public:
  static constexpr uint8_t kCmdSelfTest = 0xFE;
  static constexpr uint8_t kCmdDeviceCheck = 0x08;

  ~TestAPI_FPModuleBase() override;

  uint32_t testSM4(void* handle, const void* context, uint8_t mode) override;
  uint32_t testSM2(void* handle, const void* context, uint8_t* out, uint64_t* length) override;
  uint32_t checkDeviceValid(void* handle, const void* context) override;

  /* The link class's transport (not owned). */
  BaseAPIEx* transport() const { return m_transport; }

 protected:
  /* `transport` is kept, never owned; null makes every operation answer
   * BASEAPI_INVALID. */
  explicit TestAPI_FPModuleBase(BaseAPIEx* transport);

  /* Sends `request` and reads `reply` under `context`; the transport's
   * result (the caller maps the return byte). */
  virtual uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, const CmdSet_SModule& request,
                                     CmdSet_SModule& reply) = 0;
  /* The module's feature record on the transport, null before initdevice. */
  virtual const COSFeature_FPModule* moduleFeature() const = 0;
  /* False: the device check is sent whatever the feature record says. */
  virtual bool deviceCheckNeedsFeature() const { return true; }
  /* Time-out of the context copy the device check runs on; 0: the caller's
   * context. */
  virtual uint64_t deviceCheckTimeoutMs() const { return 0; }

  /* The opened token, passed to the links whose exchange wants a parser. */
  const RecvParser_SModule* token() const { return m_token.get(); }

 private:
  uint32_t exchange(void* handle, const void* context, uint64_t timeoutMs, uint8_t command, const uint8_t* data,
                    uint64_t length, CmdSet_SModule& reply, bool readsData);

  BaseAPIEx* m_transport;
  std::unique_ptr<RecvParser_SModule> m_token;
};

#endif

/*
 * Runs self-tests and a device check on a fingerprint module. Each operation checks the transport
 * and parser with FPModuleExchange::checkObject and then calls exchange(). exchange() passes the
 * command to FPModuleExchange::run together with a callback that sends each request through
 * sendModuleCommand using the caller's handle.
 */
#include "TestAPI_FPModuleBase.h"

#include <new>

#include "BaseAPIEx.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "CmdSet_SModule.h"
#include "FPModuleExchange.h"
#include "RecvParser_SModule.h"

namespace {
constexpr uint8_t kSm4Mode = 0x01;
constexpr uint8_t kSm4Default = 0x02;
constexpr uint8_t kSm2 = 0x00;
}  // namespace

TestAPI_FPModuleBase::TestAPI_FPModuleBase(BaseAPIEx* transport)
    : m_transport(transport), m_token(new (std::nothrow) RecvParser_SModule()) {}

// The parser is released by m_token's own destructor; the transport is not freed.
TestAPI_FPModuleBase::~TestAPI_FPModuleBase() = default;

uint32_t TestAPI_FPModuleBase::exchange(void* handle, const void* context, uint64_t timeoutMs, uint8_t command,
                                        const uint8_t* data, uint64_t length, CmdSet_SModule& reply,
                                        bool readsData) {
  return FPModuleExchange::run(context, timeoutMs, command, data, length, reply, readsData,
                               [&](const _cosDeviceContext* ctx, const CmdSet_SModule& request, CmdSet_SModule& into) {
                                 return sendModuleCommand(handle, ctx, request, into);
                               });
}

uint32_t TestAPI_FPModuleBase::testSM4(void* handle, const void* context, uint8_t mode) {
  uint32_t rc = FPModuleExchange::checkObject(m_transport, m_token.get());
  if (rc != COS_OK) return rc;
  // A nonzero mode sends 01 and zero sends 02; a timeout of 0 is passed on to run.
  const uint8_t data = mode ? kSm4Mode : kSm4Default;
  CmdSet_SModule reply;
  return exchange(handle, context, 0, kCmdSelfTest, &data, 1, reply, false);
}

uint32_t TestAPI_FPModuleBase::testSM2(void* handle, const void* context, uint8_t* out, uint64_t* length) {
  uint32_t rc = FPModuleExchange::checkObject(m_transport, m_token.get());
  if (rc != COS_OK) return rc;
  if (length == nullptr) return COS_ERR_ARGUMENTBAD;
  const uint8_t data = kSm2;
  CmdSet_SModule reply;
  // Unlike testSM4, this exchange passes readsData true and then copies the reply's data to the
  // caller.
  rc = exchange(handle, context, 0, kCmdSelfTest, &data, 1, reply, true);
  if (rc != COS_OK) return rc;
  return FPModuleExchange::copyReplyData(reply, out, length);
}

uint32_t TestAPI_FPModuleBase::checkDeviceValid(void* handle, const void* context) {
  uint32_t rc = FPModuleExchange::checkObject(m_transport, m_token.get());
  if (rc != COS_OK) return rc;
  // When deviceCheckNeedsFeature() is true, a missing feature or a cleared m_check_device flag
  // skips the command and reports success.
  if (deviceCheckNeedsFeature()) {
    const COSFeature_FPModule* feature = moduleFeature();
    if (feature == nullptr || !feature->m_check_device) return COS_OK;
  }
  CmdSet_SModule reply;
  return exchange(handle, context, deviceCheckTimeoutMs(), kCmdDeviceCheck, nullptr, 0, reply, false);
}

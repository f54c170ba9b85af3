/*
 * FPModuleExchange: one fingerprint-module command over whatever link carries
 * it, as every module family sends it.
 *
 *   - compose the command (CmdSet_SModule), giving the reply its buffer only
 *     when the command reads data;
 *   - run on the caller's context, or on a copy of it (defaults when the
 *     caller passes none) carrying the command's time-out; the caller's
 *     context itself is never changed;
 *   - send through the link (`send`: the link's own parameter record and
 *     session key record, no control record);
 *   - map the module's return byte with RecvParser_SModule.
 *
 * A transport failure is returned unchanged, and so is a failed compose or
 * context copy; nothing is sent then.
 */
#ifndef COSAPI_FINGERPRINT_FPMODULEEXCHANGE_H
#define COSAPI_FINGERPRINT_FPMODULEEXCHANGE_H

#include <cstdint>
#include <functional>

#include "COSDeviceContext.h"

class CmdSet_SModule;

namespace FPModuleExchange {

/* The link's part: sends `request` and reads `reply` under `context`; returns
 * the transport's result. */
using Send =
    std::function<uint32_t(const _cosDeviceContext* context, const CmdSet_SModule& request, CmdSet_SModule& reply)>;

/* Transport and opened token present: 0, BASEAPI_INVALID or
 * RECVPARSER_INVALID, in that order. */
uint32_t checkObject(const void* transport, const void* parser);

/* The context an exchange runs on: the caller's when `timeoutMs` is 0,
 * otherwise `copy`, filled from the caller's with that time-out. */
uint32_t contextFor(const void* context, uint64_t timeoutMs, _cosDeviceContext* copy, const _cosDeviceContext** use);

/* One command; the result is the transport's error or the mapped return
 * byte. */
uint32_t run(const void* context, uint64_t timeoutMs, uint8_t command, const uint8_t* data, uint64_t length,
             CmdSet_SModule& reply, bool readsData, const Send& send);

/* Reply data handed to a caller's buffer by the size rule: a null buffer
 * receives the needed length; a smaller *length gives BUFFER_TOO_SMALL and
 * stays as it was; otherwise the data is copied and *length set to it. */
uint32_t copyReplyData(const CmdSet_SModule& reply, uint8_t* buffer, uint64_t* length);

}  // namespace FPModuleExchange

#endif

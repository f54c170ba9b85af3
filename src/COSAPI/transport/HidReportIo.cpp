/*
 * Moves messages across the HID transport report by report, every report under one shared
 * Deadline. write splits the message with HidReportCodec and sends each report. read passes
 * reports to the caller's first test until one starts the reply, then joins the following reports
 * into the caller's buffer up to the announced length. drain reads and drops whatever the device
 * still sends. Every report buffer is guarded by WipeOnExit, so it is wiped on every return path.
 */
#include "HidReportIo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "BaseAPIEx.h"
#include "COSCommon.h"
#include "CommUtil_Wipe.h"
#include "DeviceIo.h"
#include "HidReportCodec.h"

namespace {

/* The layout's own per-report time-out (0: no limit per report), never past
 * the exchange's deadline; 0 once the deadline has passed. */
uint64_t reportTimeout(const ProtocalParam_HIDKey& layout, const Deadline& deadline) {
  // Example: with 800 ms left, a layout time-out of 500 gives 500 and a time-out of 0 gives 800;
  // with 300 ms left, 500 gives 300.
  const uint64_t left = deadline.remainingMs();
  if (left == 0) return 0;
  const uint64_t own = layout.m_timeout;
  return own ? std::min(own, left) : left;
}

/* mode 1 writes, mode 2 reads. */
uint32_t transportContext(const _cosDeviceContext* in, uint32_t mode, _deviceContext* out) {
  const uint32_t rc = BaseAPIEx::init_devctx(in, out);
  if (rc != COS_OK) return rc;
  // These are set after init_devctx, so its result cannot overwrite them.
  out->mode = mode;
  out->timeoutValid = 1;
  return COS_OK;
}

}  // namespace

uint32_t HidReportIo::write(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDKey& layout,
                            const uint8_t* bytes, uint64_t length, const Deadline& deadline) {
  std::vector<std::vector<uint8_t>> reports;
  // Declared before split, so the reports are wiped on every return below, including a transport
  // failure part-way through.
  WipeOnExit wipe(reports);
  uint32_t rc = HidReportCodec::split(layout, bytes, length, reports);
  if (rc != COS_OK) return rc;
  _deviceContext ctx{};
  rc = transportContext(context, 1, &ctx);
  if (rc != COS_OK) return rc;
  for (size_t i = 0; i < reports.size(); ++i) {
    // Recomputed for each report, so the whole message shares one deadline; a later report can hit
    // DEV_TIMEOUT after earlier ones were already sent.
    ctx.timeout = reportTimeout(layout, deadline);
    if (ctx.timeout == 0) return COS_ERR_DEV_TIMEOUT;
    // Only the first report is marked; the following reports carry command 0.
    ctx.command = i == 0 ? kFirstReportCommand : 0;
    const uint32_t t = DeviceIo_SendCmd_Ex(device, &ctx, reports[i].data(),
                                           static_cast<uint32_t>(reports[i].size()), nullptr, nullptr);
    // On a transport failure the remaining reports are not sent.
    if (t != 0) return COSCommon_DeviceIoRetConvert(t);
  }
  return COS_OK;
}

uint32_t HidReportIo::read(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDKey& layout,
                           const FirstReport& first, uint32_t maxSkipped, uint8_t* buffer, uint64_t* capacity,
                           const Deadline& deadline) {
  // The layout is checked here because parseFirst and parseNext do not check it themselves.
  if (!capacity || HidReportCodec::checkParams(layout) != COS_OK) return COS_ERR_ARGUMENTBAD;
  _deviceContext ctx{};
  uint32_t rc = transportContext(context, 2, &ctx);
  if (rc != COS_OK) return rc;
  std::vector<uint8_t> report(layout.m_reportSize);
  WipeOnExit wipe(report);
  uint32_t skipped = 0;

  // One report from the transport; *got its length.
  auto readOne = [&](uint32_t* got) -> uint32_t {
    ctx.timeout = reportTimeout(layout, deadline);
    if (ctx.timeout == 0) return COS_ERR_DEV_TIMEOUT;
    *got = static_cast<uint32_t>(report.size());
    const uint32_t t = DeviceIo_SendCmd_Ex(device, &ctx, nullptr, 0, report.data(), got);
    if (t != 0) return COSCommon_DeviceIoRetConvert(t);
    // Rejects a transport that reports more bytes than the buffer holds, before any parser reads
    // them.
    if (*got > report.size()) return COS_ERR_RECEIVE_DATA_INVALID;
    return COS_OK;
  };
  // One counter covers both report candidates passed over by first and empty following reads; with
  // maxSkipped 2, the third skip fails.
  auto skip = [&]() { return ++skipped > maxSkipped ? COS_ERR_RECEIVE_DATA_INVALID : COS_OK; };

  uint32_t got = 0;
  for (;;) {
    rc = readOne(&got);
    if (rc != COS_OK) return rc;
    bool pass = false;
    rc = first(report.data(), got, &pass);
    if (rc != COS_OK) return rc;
    if (!pass) break;
    rc = skip();
    if (rc != COS_OK) return rc;
  }
  uint64_t total = 0;
  const uint8_t* payload = nullptr;
  uint64_t n = 0;
  rc = HidReportCodec::parseFirst(layout, report.data(), got, &total, &payload, &n);
  if (rc != COS_OK) return rc;
  // This returns after consuming only the first report, so the reply's following reports stay
  // unread on the device.
  if (total > *capacity) {
    *capacity = total;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  // A null buffer is accepted only for an empty reply.
  if (!buffer && total != 0) return COS_ERR_ARGUMENTBAD;
  // n is at most total, which is at most *capacity, so the copy fits.
  if (n) std::memcpy(buffer, payload, n);
  uint64_t have = n;
  while (have < total) {
    rc = readOne(&got);
    if (rc != COS_OK) return rc;
    if (got == 0) {
      rc = skip();
      if (rc != COS_OK) return rc;
      continue;
    }
    rc = HidReportCodec::parseNext(layout, report.data(), got, &payload, &n);
    if (rc != COS_OK) return rc;
    // Trims the padded last report to what remains. Example: total 100, have 60, 62 payload bytes,
    // so 40 are copied.
    n = std::min(n, total - have);
    std::memcpy(buffer + have, payload, n);
    have += n;
  }
  // The extra report's contents are dropped, but a failure to read it still fails the whole read.
  if (layout.m_extraRead) {
    rc = readOne(&got);
    if (rc != COS_OK) return rc;
  }
  *capacity = total;
  return COS_OK;
}

uint32_t HidReportIo::drain(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDKey& layout,
                            uint64_t waitMs, uint64_t settleMs, uint64_t limitMs) {
  // A bad layout or context gives 0, the same as nothing dropped, with no error code.
  if (HidReportCodec::checkParams(layout) != COS_OK) return 0;
  _deviceContext ctx{};
  if (transportContext(context, 2, &ctx) != COS_OK) return 0;
  std::vector<uint8_t> report(layout.m_reportSize);
  WipeOnExit wipe(report);
  const Deadline limit(limitMs);
  uint32_t dropped = 0;
  for (;;) {
    // Example: waitMs 200, settleMs 50, limitMs 1000. The first report is awaited for up to 200
    // ms, then each further one for 50 ms, and the whole drain ends by 1000 ms.
    ctx.timeout = std::min(dropped == 0 ? waitMs : settleMs, limit.remainingMs());
    if (ctx.timeout == 0) break;
    uint32_t got = static_cast<uint32_t>(report.size());
    // Quiet for that long, or a transfer that fails (the next write will say so).
    if (DeviceIo_SendCmd_Ex(device, &ctx, nullptr, 0, report.data(), &got) != 0) break;
    // Zero-length reads are not counted, so the wait stays at waitMs until a real report has been
    // dropped.
    if (got > 0) ++dropped;
  }
  return dropped;
}

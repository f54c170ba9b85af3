/*
 * HidReportCodec: the report layout of the HID key link, as pure functions of
 * the report parameters and the bytes (no I/O), so that the link's report
 * layer and the tests share one definition.
 *
 * Written reports (P = write prefix length, each exactly report-size bytes,
 * the rest 00):
 *   first:      prefix, [channel byte], T (2 bytes, big-endian), then up to
 *               report size - P - 3 command bytes (the room is one byte
 *               smaller than the space when there is no channel byte);
 *   following:  prefix, counter (00 in the second report, then 01, 02, ...,
 *               modulo 256), then up to report size - P - 1 command bytes.
 * Received reports (P = read prefix length, c = 1 with a channel byte):
 *   first:      prefix, [channel byte], R (2 bytes, big-endian), then up to
 *               report size - P - c - 2 reply bytes;
 *   following:  prefix, one byte not examined, then up to report size - P - 1
 *               reply bytes.
 * Received reports may be shorter than the report size; no byte beyond the
 * received length is read.
 */
#ifndef COSAPI_TRANSPORT_HIDREPORTCODEC_H
#define COSAPI_TRANSPORT_HIDREPORTCODEC_H

#include <cstdint>
#include <vector>

class ProtocalParam_HIDKey;

class HidReportCodec {
 public:
  /* Longest framed command or reply the 2-byte length can announce. */
  static constexpr uint64_t kMaxMessageLength = 0xFFFF;

  /* Checks that the record can carry messages: a write prefix, a read prefix,
   * and reports with room for at least one byte after every header.
   * ARGUMENTBAD otherwise. */
  static uint32_t checkParams(const ProtocalParam_HIDKey& params);

  /* Cuts a framed command into its reports. ARGUMENTBAD for a record that
   * checkParams refuses, no bytes, or more than kMaxMessageLength bytes. */
  static uint32_t split(const ProtocalParam_HIDKey& params, const uint8_t* bytes, uint64_t length,
                        std::vector<std::vector<uint8_t>>& reports);

  /* True for a received report that does not take part in the reply: an
   * empty one, or (with the channel flag) one whose byte at the channel
   * position is not the channel byte or lies beyond the report. */
  static bool isForeign(const ProtocalParam_HIDKey& params, const uint8_t* report, uint64_t length);

  /* The reply's first report: RECEIVE_DATA_INVALID without the read prefix
   * or too short to hold R; else *total = R and the payload bytes of this
   * report (at most R). */
  static uint32_t parseFirst(const ProtocalParam_HIDKey& params, const uint8_t* report, uint64_t length,
                             uint64_t* total, const uint8_t** payload, uint64_t* payloadLength);

  /* A following report: RECEIVE_DATA_INVALID without the read prefix or
   * without any payload byte; else its payload bytes (all of them; the caller
   * takes what it still needs). */
  static uint32_t parseNext(const ProtocalParam_HIDKey& params, const uint8_t* report, uint64_t length,
                            const uint8_t** payload, uint64_t* payloadLength);
};

#endif

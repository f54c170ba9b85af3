/*
 * HidReportIo: the report-level I/O the HID links share (the key link and the
 * e-wallet link): a message written as the reports of a layout, and a reply
 * read back report by report and joined, every report under one exchange
 * deadline.
 *
 * Each report transfer waits for the layout's own time-out when it has one
 * (the caller's per-call time-out is not used: 0 means no limit per report),
 * never past the deadline; once the deadline has passed: DEV_TIMEOUT. The first
 * report of a message is marked in the transport context (command
 * kFirstReportCommand). Report buffers are wiped before they are freed:
 * reports may carry keys.
 *
 * Reading: the caller's `first` test decides on each report until one starts
 * the reply (it may skip a report, or end the read with a code); the reply's
 * following reports are joined up to the length its first report announces,
 * empty reads skipped. More than `maxSkipped` skipped reports in one reply:
 * RECEIVE_DATA_INVALID. With the layout's extra-read flag one more report is
 * read and dropped after the reply. A reply longer than *capacity gives
 * BUFFER_TOO_SMALL with the needed length in *capacity.
 *
 * Draining: reports that answer no request waiting (a reply that came after
 * its exchange gave up) are read and dropped: the first within `waitMs`, each
 * further one within `settleMs` of the one before, all within `limitMs`.
 */
#ifndef COSAPI_TRANSPORT_HIDREPORTIO_H
#define COSAPI_TRANSPORT_HIDREPORTIO_H

#include <cstdint>
#include <functional>

#include "COSDeviceContext.h"
#include "CommUtil_Time.h"
#include "ProtocalParam_HIDKey.h"

class HidReportIo {
 public:
  static constexpr uint32_t kFirstReportCommand = 5;

  /* Decides on a received report while the reply's first report is awaited:
   * returns a code to end the read, else COS_OK with *skip telling whether
   * the report is passed over (true) or starts the reply (false). */
  using FirstReport = std::function<uint32_t(const uint8_t* report, uint32_t length, bool* skip)>;

  static uint32_t write(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDKey& layout,
                        const uint8_t* bytes, uint64_t length, const Deadline& deadline);
  static uint32_t read(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDKey& layout,
                       const FirstReport& first, uint32_t maxSkipped, uint8_t* buffer, uint64_t* capacity,
                       const Deadline& deadline);
  /* The number of reports dropped. */
  static uint32_t drain(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDKey& layout,
                        uint64_t waitMs, uint64_t settleMs, uint64_t limitMs);
};

#endif

// Bulk-Only status wrappers and SCSI generic replies: the checks of a status
// wrapper alone and behind a data-in phase, and the verdict on a SCSI generic
// request's result fields.
#include <cstdint>
#include <vector>

#include "DeviceIo.h"
#include "FuzzInput.h"
#include "MassStorageReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzQuietLog();
  FuzzInput in(data, size);
  const uint32_t tag = static_cast<uint32_t>(in.u16()) | static_cast<uint32_t>(in.u16()) << 16;
  const uint32_t length = in.u16();
  const uint8_t status = in.byte();
  const uint32_t info = in.byte();
  const std::vector<uint8_t> bytes = in.rest();

  const uint32_t alone = MassStorageReply::checkStatusWrapper(bytes.data(), bytes.size(), tag);
  if (alone == DEVIO_OK && (bytes.size() != 13 || bytes[12] != 0)) __builtin_trap();
  const uint32_t behind = MassStorageReply::checkDataInWithStatus(bytes.data(), bytes.size(), length, tag);
  if (behind == DEVIO_OK && bytes.size() < static_cast<size_t>(length) + 13) __builtin_trap();
  MassStorageReply::judgeScsiGeneric(status, info);
  return 0;
}

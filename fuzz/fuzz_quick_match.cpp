// Quick matcher on sensor frames: extraction of a window of an image of any
// size under any option, then matching against itself and against a raw
// feature record from the input.
//
// Layout: option byte (bits 0..1 pre-filter, bit 2 write-back, bit 3 ridge
// quality, bit 4 orientation consistency), width and height (16 bits each,
// big-endian, mapped to -2 .. 300), window width and height (one byte
// each), the pixels (zero-filled when the input runs out), then the bytes of
// the raw record (its count taken as it comes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "qm_lib/qm_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.byte();
  const int32_t w = static_cast<int32_t>(in.u16() % 303) - 2;
  const int32_t h = static_cast<int32_t>(in.u16() % 303) - 2;
  const int32_t ww = in.byte(), wh = in.byte();
  std::vector<uint8_t> pixels(w > 0 && h > 0 ? static_cast<size_t>(w) * h : 0);
  const std::vector<uint8_t> given = in.take(pixels.size());
  if (!given.empty()) std::memcpy(pixels.data(), given.data(), given.size());

  qm_option* option = qm_alloc_option();
  if (option == nullptr) return 0;
  option->qm_prefilter = flags & 3;
  option->qm_write_back = (flags >> 2) & 1;
  option->qm_quality_measure = (flags >> 3) & 1;
  option->qm_hog_measure = (flags >> 4) & 1;
  qm_features a{};
  const int32_t count = qm_extract_partial(pixels.data(), w, h, ww, wh, &a, option);
  if (count < -1 || count > QM_MAX_KEYPOINTS || a.quality > 100) std::abort();

  qm_features b{};
  const std::vector<uint8_t> raw = in.take(sizeof b);
  if (!raw.empty()) std::memcpy(&b, raw.data(), raw.size());
  qm_match_detail detail{};
  for (const auto& [first, second] : {std::pair{&a, &a}, {&a, &b}, {&b, &a}}) {
    const int32_t score = qm_match(first, second, &detail, nullptr);
    if (score < 0 || detail.count < 0 || detail.count > QM_MAX_KEYPOINTS - 1) std::abort();
  }
  qm_free_option(option);
  return 0;
}

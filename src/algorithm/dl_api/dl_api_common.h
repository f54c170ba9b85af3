// Plumbing shared by the front-end files: the one-line refusal report and an
// owned block of the algorithm's allocator.
#pragma once

#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_return_codes.h"
#include "g3_sys/plat_log_linux.h"

#include <cstdint>

namespace dlapi {

inline constexpr const char* kLogTag = "DUD-ADIRIZO";
inline constexpr const char* kLogSource = "dl_api";

// One level-6 line naming the operation and why it refused or fell back.
#define DLAPI_REFUSE(function, ...) \
  output_log(G3_LOG_ERROR, dlapi::kLogTag, dlapi::kLogSource, function, __LINE__, __VA_ARGS__)

// `count` zero-filled elements of T from KSCAlloc, freed on scope exit.
template <typename T>
class Block {
 public:
  explicit Block(int64_t count)
      : data_(count > 0 ? static_cast<T*>(KSCAlloc(static_cast<uint64_t>(count), sizeof(T)))
                        : nullptr) {}
  ~Block() { KSFree(data_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  T* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  T* data_;
};

}  // namespace dlapi

// Host finger record: a record file of any content under a user's directory,
// read alone and through the store's scans (reconciliation with a device's
// finger list, renaming, deletion by content).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "COSAPI_Records.h"
#include "FuzzInput.h"
#include "fingerStorage.h"

namespace {

const std::string& root() {
  static const std::string dir = fuzzScratchDir("store") + "/";
  return dir;
}

/* By the first serial byte: a multiple of 3 belongs to the connected device,
 * one more is unsure (the reconciliation reads every user's records to tell
 * whether it names its finger), the rest belong to another device. */
uint32_t bySerial(const _ko_store_data* record, const void*) {
  static constexpr uint32_t answers[] = {0, KO_STORE_UNSURE, 0x80000001u};
  return answers[record->serial[0] % 3];
}

bool writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzQuietLog();
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  const std::vector<uint8_t> bytes = in.rest();
  static fingerStorage store(root());
  const std::string user = "user";
  const std::string dir = root() + user + "/";
  fingerStorage::mkdirs(dir.c_str());
  const std::string file = dir + ((mode & 1) ? "0" : "7");
  if (!writeAll(file, bytes)) __builtin_trap();

  auto record = std::make_unique<_ko_store_data>();
  if (fingerStorage::read_file(file.c_str(), record.get()) == 0) {
    const uint32_t refLength = koStoreRefLength(*record);
    if (koStoreName(*record).size() > KO_STORE_NAME_SIZE || (refLength > KO_STORE_DATA_MAX && refLength != UINT32_MAX))
      __builtin_trap();
  }

  // The device lists three indexed fingers and one finger of data.
  uint8_t fingerData[] = {0x01, 0x02, 0x03, 0x04};
  _COSAPI_FPRecord device[4] = {{COSAPI_FP_INDEX, 1, 0}, {COSAPI_FP_INDEX, 0x01020304, 0}, {COSAPI_FP_INDEX, 7, 0},
                                {}};
  device[3].kind = COSAPI_FP_DATA;
  device[3].value = reinterpret_cast<uintptr_t>(fingerData);
  device[3].length = sizeof fingerData;
  _COSAPI_FPRecord deviceRecord = device[mode % 4];
  fingerStorage::isSameRecord(record.get(), &deviceRecord, (mode & 2) ? bySerial : nullptr, nullptr);

  uint64_t count = 0;
  switch ((mode >> 2) & 3) {
    case 0: {
      store.readFingers(user.c_str(), nullptr, &count);
      auto records = std::make_unique<_ko_store_data[]>(count + 1);
      count += 1;
      store.readFingers(user.c_str(), records.get(), &count);
      break;
    }
    case 1: {
      _COSAPI_FPRecord out[4] = {};
      count = 4;
      if (store.getValidRecords(user.c_str(), device, 4, out, &count, bySerial, nullptr, nullptr) == 0) {
        if (count > 4) __builtin_trap();
        for (uint64_t i = 0; i < count; ++i) COSAPI_FreeFPRecord(&out[i]);
      }
      break;
    }
    case 2: {
      std::string name(koStoreName(*record));
      store.renameFinger(user.c_str(), name.empty() ? "thumb" : name.c_str(), "renamed", bySerial, nullptr);
      store.reorderFinger(user.c_str());
      break;
    }
    default:
      store.deleteFingers(user.c_str(), record.get(), 1);
      break;
  }
  store.deleteUser(user.c_str());
  return 0;
}

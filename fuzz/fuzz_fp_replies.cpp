// Fingerprint poll and verification replies: the match-on-card fingerprint
// object over the vendor-class USB link, each module answer taken from the
// input. By default the harness puts each answer body (return byte + data)
// into a correct module frame and wrapper, so the input reaches the
// fingerprint object's own reading of the data; a mode bit hands the bytes
// over raw instead.
#include <cstdint>
#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "FPAPI_WBFMOCFPModule.h"
#include "FuzzSupport.h"

namespace {

std::vector<uint8_t> wrapped(const std::vector<uint8_t>& body) {
  const std::vector<uint8_t> frame = kofuzz::moduleFrame(body);
  std::vector<uint8_t> out = {'K', 'R', 'V', 'N', 0xC0, static_cast<uint8_t>(frame.size() >> 8),
                              static_cast<uint8_t>(frame.size())};
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  static BaseAPIEx_WBFKey transport;
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  for (int i = 0; i < 8 && !in.empty(); ++i) {
    std::vector<uint8_t> answer = in.chunk();
    dev.expectAny().reply((mode & 0x80) ? answer : wrapped(answer));
  }
  FPAPI_WBFMOCFPModule fp(&transport);
  void* h = dev.handle();
  _COSAPI_VerifyFPResult result{};
  uint64_t count = 0;

  switch (mode & 7) {
    case 0: {  // enrolment and its polls
      _COSAPI_EnrollFPMessage enrol{{COSAPI_FP_INDEX, 3, 0}, 6, 0, 0, 0};
      fp.enrollFP(h, nullptr, &enrol);
      _COSAPI_FPRecord enrolled{};
      for (int i = 0; i < 4; ++i) fp.getEnrollFPState(h, nullptr, nullptr, &enrolled);
      break;
    }
    case 1: {  // verification over a range and its polls
      _COSAPI_VerifyFPMessage range{};
      range.kind = COSAPI_VERIFY_RANGE;
      range.range = {{COSAPI_FP_INDEX, 0, 0}, 100};
      fp.verifyFP(h, nullptr, &range);
      for (int i = 0; i < 4; ++i) {
        if (fp.getVerifyFPState(h, nullptr, nullptr, &result, &count) == 0 && count != 1) __builtin_trap();
      }
      break;
    }
    case 2: {  // the slot list, size query then read
      if (fp.getFPList(h, nullptr, nullptr, &count) == 0 && count <= 65536) {
        // One record more, so that an empty list still gives a buffer.
        std::vector<_COSAPI_FPRecord> records(count + 1);
        uint64_t n = count;
        if (fp.getFPList(h, nullptr, records.data(), &n) == 0 && n > count) __builtin_trap();
      }
      break;
    }
    case 3: {
      std::vector<_COSAPI_FPRecord> records(4);
      count = records.size();
      if (fp.readIndexTable(h, nullptr, mode & 8, records.data(), &count) == 0 && count > records.size())
        __builtin_trap();
      break;
    }
    case 4: {
      _AutoModuleSysParam params{};
      fp.readSysPara(h, nullptr, &params);
      break;
    }
    case 5: {  // sensor image, size query then read
      uint64_t length = 0;
      if (fp.getSensorImage(h, nullptr, (mode >> 3) % 3, nullptr, &length) == 0 && length <= 200000) {
        // One byte more, so that an empty image still gives a buffer (a null
        // one would ask for the size again).
        std::vector<uint8_t> image(length + 1);
        uint64_t n = length;
        if (fp.getSensorImage(h, nullptr, (mode >> 3) % 3, image.data(), &n) == 0 && n > length) __builtin_trap();
      }
      break;
    }
    case 6: {
      _COSAPI_FPRecord a{COSAPI_FP_INDEX, 1, 0}, b{COSAPI_FP_INDEX, 2, 0};
      fp.isFPRecordsEqual(h, nullptr, &a, &b);
      fp.deleteFP(h, nullptr, &a, 1);
      fp.calibrateFP(h, nullptr);
      break;
    }
    default:
      fp.abortFP(h, nullptr);
      fp.deleteAllCharacters(h, nullptr);
      break;
  }
  return 0;
}

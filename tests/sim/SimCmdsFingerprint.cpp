// Fingerprint commands of the simulated match-on-card module; the state and
// the touch script behind them are SimFingerState's.
#include "SimCommands.h"
#include "SimFingerState.h"
#include "SimFpModule.h"

namespace {
const SimReply kBadData = SimStatusReply(kSimStatusBadCommand);

/* A handler of a command that carries no data. */
template <class F>
SimCommandHandler bare(F f) {
  return [f](SimFpModule& m, const SimRequest& q) {
    if (!q.data.empty()) return kBadData;
    return f(m.fingers());
  };
}

SimReply enroll(SimFpModule& m, const SimRequest& q) {
  // [slot high, slot low, touches, 00, option bits]
  if (q.data.size() != 5) return kBadData;
  return SimStatusReply(m.fingers().startEnroll(SimGetBe16(&q.data[0]), q.data[2]));
}

SimReply verifyRange(SimFpModule& m, const SimRequest& q) {
  // [first high, first low, count high, count low]
  if (q.data.size() != 4) return kBadData;
  uint32_t first = SimGetBe16(&q.data[0]), count = SimGetBe16(&q.data[2]);
  std::vector<uint16_t> candidates;
  for (uint32_t slot = first; slot < first + count && slot <= 0xFFFF; ++slot)
    candidates.push_back(static_cast<uint16_t>(slot));
  return SimStatusReply(m.fingers().startVerify(std::move(candidates)));
}

SimReply verifyList(SimFpModule& m, const SimRequest& q) {
  // one byte per slot; an empty list is allowed
  return SimStatusReply(m.fingers().startVerify(std::vector<uint16_t>(q.data.begin(), q.data.end())));
}

SimReply deleteSlots(SimFpModule& m, const SimRequest& q) {
  // [start high, start low, count high, count low]
  if (q.data.size() != 4) return kBadData;
  return SimStatusReply(m.fingers().erase(SimGetBe16(&q.data[0]), SimGetBe16(&q.data[2])));
}

SimReply chunked(SimFpModule& m, const SimRequest& q) {
  // [00 00]: the chunk count; [01 i]: chunk i
  if (q.data.size() != 2 || q.data[0] > 1 || (q.data[0] == 0 && q.data[1] != 0)) return kBadData;
  SimReply r;
  r.status = q.data[0] == 0 ? m.fingers().chunkCount(&r.data) : m.fingers().chunk(q.data[1], &r.data);
  return r;
}

SimReply readArea(SimFpModule& m, const SimRequest& q) {
  // [offset high, offset low, length high, length low]
  if (q.data.size() != 4) return kBadData;
  SimReply r;
  r.status = m.fingers().readArea(SimGetBe16(&q.data[0]), SimGetBe16(&q.data[2]), &r.data);
  return r;
}

SimReply writeArea(SimFpModule& m, const SimRequest& q) {
  // [offset high, offset low, length high, length low] + length bytes
  if (q.data.size() < 4 || q.data.size() - 4 != SimGetBe16(&q.data[2])) return kBadData;
  return SimStatusReply(m.fingers().writeArea(SimGetBe16(&q.data[0]), SimBytes(q.data.begin() + 4, q.data.end())));
}

SimReply compare(SimFpModule& m, const SimRequest& q) {
  // [first slot, second slot], one byte each
  if (q.data.size() != 2) return kBadData;
  return SimStatusReply(m.fingers().compare(q.data[0], q.data[1]));
}
}  // namespace

void SimRegisterFingerprintCommands(SimCommandTable& table) {
  table.set(0x31, enroll);
  table.set(0x32, verifyRange);
  table.set(0x33, verifyList);
  table.set(0x0C, deleteSlots);
  table.set(0xA3, compare);
  table.set(0xA5, writeArea);
  table.set(0xA6, readArea);
  table.set(0x0D, bare([](SimFingerState& f) {
              f.eraseAll();
              return SimStatusReply(SimFp::kOk);
            }));
  table.set(0x1F, bare([](SimFingerState& f) {
              SimReply r;
              r.data = f.bitmap();
              return r;
            }));
  table.set(0xF1, bare([](SimFingerState& f) {
              SimReply r;
              r.status = f.poll(&r.data);
              return r;
            }));
  table.set(0xF2, bare([](SimFingerState& f) { return SimStatusReply(f.abort()); }));
  table.set(0x40, bare([](SimFingerState& f) {
              f.calibrate();
              return SimStatusReply(SimFp::kOk);
            }));
  table.set(0x46, bare([](SimFingerState& f) { return SimStatusReply(f.startChunkedImage()); }));
  table.set(0x47, chunked);
  for (uint8_t type = 0; type < 3; ++type) {
    table.set(static_cast<uint8_t>(0x43 + type), bare([type](SimFingerState& f) {
                SimReply r;
                r.data = f.image(type);
                return r;
              }));
  }
}

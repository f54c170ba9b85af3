// CCID messages: the reader's bulk replies and its slot-change interrupts.
#include <cstdint>
#include <vector>

#include "CCIDMessage.h"
#include "FuzzInput.h"

namespace {
struct Slots {
  uint32_t reports = 0;
  uint32_t lastSlot = 0;
};
void onSlot(void* argument, uint32_t slot, bool) {
  auto* s = static_cast<Slots*>(argument);
  // Slots are reported in order, each at most once.
  if (s->reports > 0 && slot <= s->lastSlot) __builtin_trap();
  s->lastSlot = slot;
  ++s->reports;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzQuietLog();
  const std::vector<uint8_t> message(data, data + size);
  CCIDMessage::Reply reply;
  if (CCIDMessage::parseReply(message.data(), message.size(), &reply) == 0) {
    if (reply.length > message.size() - CCIDMessage::kHeaderLength || reply.data != message.data() + 10)
      __builtin_trap();
    CCIDMessage::judge(reply);
  }
  Slots slots;
  const size_t n = CCIDMessage::forEachSlotChange(message.data(), message.size(), onSlot, &slots);
  if (n != slots.reports) __builtin_trap();
  return 0;
}

// APDU replies, status words and the GET RESPONSE chain: the CCID key link's
// framing on every set, its exchange with the 6C / 61 answers of the card
// played from the input, and the mapping of the final status word.
#include <cstdint>

#include "BaseAPIEx_CCIDKey.h"
#include "CmdProtocal_CCIDKey.h"
#include "CmdSet_UKey.h"
#include "CmdSet_UKeyEx.h"
#include "FuzzSupport.h"
#include "RecvParser_SKF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();

  if ((mode & 1) == 0) {
    CmdProtocal_CCIDKey framing;
    ProtocalParam_CCIDKey params;
    const std::vector<uint8_t> wire = in.rest();
    for (size_t i = 0; i < kofuzz::replySetCount(); ++i) {
      auto set = kofuzz::makeReplySet(i);
      const uint64_t capacity = set->m_length;
      if (framing.unwrapCmd(nullptr, &params, wire.data(), wire.size(), set.get()) == 0 && set->m_length > capacity)
        __builtin_trap();
    }
    if (wire.size() >= 2) {
      RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(wire[wire.size() - 2] << 8 | wire.back()));
      RecvParser_SKF::fpState2COSRet(wire[0]);
    }
    return 0;
  }

  // Every chunk answers one APDU of the exchange: the command, a repeat with
  // the corrected Le, or one GET RESPONSE of the chain.
  static BaseAPIEx_CCIDKey link;
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  size_t answers = 0;
  while (!in.empty() && answers++ < 64) dev.expectAny().reply(in.chunk());
  const uint8_t body[] = {0x3F, 0x00};
  CmdSet_UKey shortForm;
  CmdSet_UKeyEx extended;
  CmdSet_Apdu* request = (mode & 2) ? static_cast<CmdSet_Apdu*>(&extended) : &shortForm;
  switch ((mode >> 2) & 3) {
    case 0: request->compose(0x00, 0xA4, 0x04, 0x00, body, sizeof body); break;
    case 1: request->compose(0x00, 0x84, 0x00, 0x00, 8); break;
    case 2: request->compose(0x00, 0xB0, 0x00, 0x00, body, sizeof body, 256); break;
    default: request->compose(0x80, 0x04, 0x00, 0x00); break;
  }
  auto reply = kofuzz::makeReplySet((mode & 0x10) ? 5 : 4);  // UKEYEX or UKEY
  ProtocalParam_CCIDKey params;
  if (link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, request, reply.get()) == 0)
    RecvParser_SKF::receiveData2COSRet(static_cast<CmdSet_Apdu*>(reply.get())->m_status);
  return 0;
}

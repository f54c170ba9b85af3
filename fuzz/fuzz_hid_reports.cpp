// HID report joining and channel filtering: the report codec on one report,
// and whole exchanges of the HID key link whose reply reports come from the
// input (other channels, short reports, announced lengths that do not fit).
#include <cstdint>

#include "BaseAPIEx_HIDKey.h"
#include "CmdProtocal_HIDKey.h"
#include "CmdSet_SModule.h"
#include "CmdSet_UKey.h"
#include "FuzzSupport.h"
#include "HidReportCodec.h"
#include "ProtocalParam_HIDKey.h"

namespace {

/* Report parameters chosen by the input: the module record, or a record
 * without a channel byte, with a short prefix or with small reports. */
void chooseParams(uint8_t choice, ProtocalParam_HIDKey& p) {
  static const uint8_t kShortPrefix[] = {0x00};
  switch (choice & 3) {
    case 1:
      p.m_channelFlag = 0;
      break;
    case 2:
      p.setReadPrefix(kShortPrefix, sizeof kShortPrefix);
      p.setWritePrefix(kShortPrefix, sizeof kShortPrefix);
      p.m_channelPos = 1;
      break;
    case 3:
      p.m_reportSize = 8 + ((choice >> 2) & 7);
      p.m_channelPos = (choice >> 5) & 7;
      break;
    default:
      break;
  }
  p.m_extraRead = (choice >> 4) & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  ProtocalParam_HIDKey params;
  chooseParams(in.byte(), params);

  if ((mode & 1) == 0) {
    const std::vector<uint8_t> report = in.rest();
    HidReportCodec::isForeign(params, report.data(), report.size());
    uint64_t total = 0, payloadLength = 0;
    const uint8_t* payload = nullptr;
    if (HidReportCodec::parseFirst(params, report.data(), report.size(), &total, &payload, &payloadLength) == 0 &&
        (payloadLength > total || payload < report.data() || payload + payloadLength > report.data() + report.size()))
      __builtin_trap();
    if (HidReportCodec::parseNext(params, report.data(), report.size(), &payload, &payloadLength) == 0 &&
        (payload < report.data() || payload + payloadLength > report.data() + report.size()))
      __builtin_trap();
    CmdProtocal_HIDKey framing;
    const CmdCryptParam* crypt = (mode & 2) ? &kofuzz::sessionKey() : nullptr;
    for (size_t i = 0; i < kofuzz::replySetCount(); ++i) {
      auto set = kofuzz::makeReplySet(i);
      framing.unwrapCmd(crypt, &params, report.data(), report.size(), set.get());
    }
    return 0;
  }

  static BaseAPIEx_HIDKey link;
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  // A short command fits one report; every chunk then answers one report read.
  dev.expectAny();
  kofuzz::scriptReads(dev, in);
  CmdSet_SModule module;
  module.compose(0xA1, nullptr, 0);
  CmdSet_UKey token;
  token.compose(0x80, 0xFB, 0x00, 0x00, 0);
  const CmdSet* request = (mode & 2) ? static_cast<const CmdSet*>(&token) : &module;
  auto reply = kofuzz::makeReplySet(mode >> 2);
  const CmdCryptParam* crypt = (mode & 0x80) ? &kofuzz::sessionKey() : nullptr;
  link.sendCommand(dev.handle(), nullptr, crypt, nullptr, &params, request, reply.get());
  return 0;
}

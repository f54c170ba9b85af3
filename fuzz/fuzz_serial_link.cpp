// Serial synchronisation hunt and module frames: the serial module link reads
// a byte stream from the input (noise before the frame, broken headers, bodies
// that end early) and unpacks it into every set it carries.
#include <cstdint>

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdProtocal_SerialFPModule.h"
#include "CmdSet_SModule.h"
#include "FuzzSupport.h"
#include "RecvParser_SModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  const CmdCryptParam* crypt = (mode & 1) ? &kofuzz::sessionKey() : nullptr;

  if ((mode & 2) == 0) {
    CmdProtocal_SerialFPModule framing;
    const std::vector<uint8_t> wire = in.rest();
    framing.checkSyncBytes(wire.data(), wire.size());
    for (uint64_t i = 0; i < wire.size() && i < 8; ++i) framing.checkSyncByte(wire[i], i);
    for (size_t i = 0; i < kofuzz::replySetCount(); ++i) {
      auto set = kofuzz::makeReplySet(i);
      framing.unwrapCmd(crypt, nullptr, wire.data(), wire.size(), set.get());
    }
    return 0;
  }

  static BaseAPIEx_SerialFPModule link;
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  if ((mode & 4) == 0) {
    // One reply read from the stream: the hunt, the header, the body.
    kofuzz::scriptReads(dev, in);
    auto reply = kofuzz::makeReplySet(mode >> 3);
    link.sendInput(dev.handle(), nullptr, crypt, nullptr, nullptr, reply.get());
    return 0;
  }
  // The module-command exchange with its repeats: each attempt writes and
  // then reads the next chunk as its stream.
  for (int i = 0; i < 4 && !in.empty(); ++i) dev.expectAny().reply(in.chunk());
  CmdSet_SModule request, reply;
  request.compose(0x01, nullptr, 0);
  reply.resetInData();
  RecvParser_SModule parser;
  link.sendCommand(dev.handle(), nullptr, crypt, nullptr, nullptr, &request, &reply, &parser);
  return 0;
}

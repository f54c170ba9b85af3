// Module frame unwrap: the reply parsers of both module-frame vocabularies,
// plain and under a session key, and the mass-storage module link whose
// data-in carries a module frame followed by filler.
#include <cstdint>
#include <cstring>

#include "BaseAPIEx_VeltorModule.h"
#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "FuzzSupport.h"
#include "ModuleFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  const CmdCryptParam* crypt = (mode & 1) ? &kofuzz::sessionKey() : nullptr;

  if ((mode & 2) == 0) {
    const std::vector<uint8_t> frame = in.rest();
    CmdSet_SModule reply;
    reply.resetInData();
    if ((mode & 4) != 0) reply.m_length = mode >> 3;  // a small reply capacity
    const uint64_t capacity = reply.m_length;
    if (ModuleFrame::parse(crypt, frame.data(), frame.size(), &reply) == 0 && reply.m_length > capacity)
      __builtin_trap();

    CmdSet_SModuleBin bin;
    bin.resetInData();
    if (ModuleFrame::parseBin(frame.data(), frame.size(), &bin) == 0 &&
        (bin.m_length + 2 > frame.size() || std::memcmp(bin.m_inData, frame.data(), bin.m_length) != 0))
      __builtin_trap();

    for (size_t i = 0; i < kofuzz::replySetCount(); ++i) {
      auto set = kofuzz::makeReplySet(i);
      ModuleFrame::unwrap(crypt, frame.data(), frame.size(), set.get());
    }
    return 0;
  }

  // The mass-storage module link: a command, then one data-in.
  static BaseAPIEx_VeltorModule link;
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  ProtocalParam_VeltorModule params;
  params.m_readLengthGiven = (mode & 4) ? 1 : 0;
  params.m_readLength = in.u16();
  dev.expectAny();
  kofuzz::scriptReads(dev, in);
  CmdSet_SModule request;
  request.compose(0x01, nullptr, 0);
  auto reply = kofuzz::makeReplySet((mode >> 3) & 1);  // CMDSET_SMODULE or CMDSET_SMODULEBIN
  link.sendCommand(dev.handle(), nullptr, crypt, nullptr, &params, (mode & 0x20) ? nullptr : &request, reply.get());
  return 0;
}

// KRVN wrapper unwrap: the vendor-class USB link's framing for every set it
// carries, and the whole road of one command through the link against the
// scripted device.
#include <cstdint>

#include "BaseAPIEx_WBFKey.h"
#include "CmdProtocal_WBFKey.h"
#include "CmdSet_SModule.h"
#include "CmdSet_UKeyEx.h"
#include "FuzzSupport.h"
#include "ProtocalParam_WBFKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  // Bit 0 picks the session key or no encryption, in both branches.
  const CmdCryptParam* crypt = (mode & 1) ? &kofuzz::sessionKey() : nullptr;
  // The parameters are shared by every input.
  static ProtocalParam_WBFKey params;

  // With bit 1 clear, only the framing runs, unwrapping the remaining bytes into every reply set.
  if ((mode & 2) == 0) {
    CmdProtocal_WBFKey framing;
    const std::vector<uint8_t> wire = in.rest();
    for (size_t i = 0; i < kofuzz::replySetCount(); ++i) {
      auto set = kofuzz::makeReplySet(i);
      // The capacity is taken before unwrapping. A successful unwrap that reports more bytes than
      // the set held stops the run.
      const uint64_t capacity = set->m_length;
      if (framing.unwrapCmd(crypt, &params, wire.data(), wire.size(), set.get()) == 0 && set->m_length > capacity)
        __builtin_trap();
    }
    return 0;
  }

  static BaseAPIEx_WBFKey link;
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  // One scripted exchange is built from the remaining input.
  kofuzz::scriptExchanges(dev, in, 1);
  const uint8_t apdu[] = {0x01, 0x02};
  CmdSet_SModule module;
  module.compose(0xA1, nullptr, 0);
  CmdSet_UKeyEx token;
  token.compose(0x80, 0x04, 0x00, 0x00, apdu, sizeof apdu, 256);
  // Bit 2 picks the token command over the module command, and the bits above it pick the reply
  // set.
  const CmdSet* request = (mode & 4) ? static_cast<const CmdSet*>(&token) : &module;
  auto reply = kofuzz::makeReplySet(mode >> 3);
  link.sendCommand(dev.handle(), nullptr, crypt, nullptr, &params, request, reply.get());
  return 0;
}

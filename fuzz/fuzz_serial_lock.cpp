// Lock packets: the serial lock-module link's packet parser on every set it
// carries, and packet reads from a byte stream.
#include <cstdint>

#include "BaseAPIEx_SerialLockFPModule.h"
#include "CmdProtocal_SerialLockFPModule.h"
#include "CmdSet_LockModule.h"
#include "FuzzSupport.h"
#include "RecvParser_LockModule.h"

// Bit 0 of the mode byte picks the path: clear parses the rest of the input as one packet, set
// reads packets from a scripted byte stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();

  if ((mode & 1) == 0) {
    CmdProtocal_SerialLockFPModule framing;
    const std::vector<uint8_t> wire = in.rest();
    for (size_t i = 0; i < kofuzz::replySetCount(); ++i) {
      auto set = kofuzz::makeReplySet(i);
      framing.unwrapCmd(nullptr, nullptr, wire.data(), wire.size(), set.get());
    }
    CmdSet_LockModule lock;
    lock.resetInData();
    // A second parse into a lock-module set; on success its data must fit the reply buffer size,
    // and its code is then mapped to a return value.
    if (framing.unwrapCmd(nullptr, nullptr, wire.data(), wire.size(), &lock) == 0) {
      if (lock.m_data.size() > CmdSet::kReplyBufferSize) __builtin_trap();
      RecvParser_LockModule::receiveData2COSRet(lock.m_code);
    }
    return 0;
  }

  static BaseAPIEx_SerialLockFPModule link;
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  kofuzz::scriptReads(dev, in);
  // The other seven mode bits choose which reply set the read fills.
  auto reply = kofuzz::makeReplySet(mode >> 1);
  link.sendInput(dev.handle(), nullptr, nullptr, nullptr, nullptr, reply.get());
  return 0;
}

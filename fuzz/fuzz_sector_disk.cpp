// Disk sector packets: the secure-disk and Plover framings on every set they
// carry, plain and under a link key, and whole commands through both links
// with the disk's data-in (idle answers included) taken from the input.
#include <cstdint>
#include <vector>

#include "BaseAPIEx_Plover.h"
#include "BaseAPIEx_SafeDisk.h"
#include "CmdProtocal_Plover.h"
#include "CmdProtocal_SafeDisk.h"
#include "CmdSet_Marrow.h"
#include "CmdSet_UKey.h"
#include "FuzzSupport.h"
#include "ProtocalParam_Plover.h"

namespace {

/* A record with a 32-byte link key (AES-256-ECB on the sector links). */
const CmdCryptParam& linkKey() {
  static CmdCryptParam* record = [] {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0x30 + i);
    auto* r = new CmdCryptParam();
    r->setKey(key, sizeof key);
    r->m_algorithm = CmdCryptParam::ALG_AES256;
    r->m_mode = CmdCryptParam::MODE_ECB;
    return r;
  }();
  return *record;
}

const uint8_t kReadBlock[16] = {0x3C, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  const CmdCryptParam* crypt = (mode & 1) ? &linkKey() : nullptr;
  ProtocalParam_Plover params;
  params.m_cdb = kReadBlock;
  params.m_cdbLen = sizeof kReadBlock;
  params.m_raw = (mode >> 5) & 1;

  if ((mode & 2) == 0) {
    const std::vector<uint8_t> packet = in.rest();
    CmdProtocal_SafeDisk safe;
    CmdProtocal_Plover plover;
    CmdProtocal_SectorDisk::isIdleReply(packet.data(), packet.size());
    for (size_t i = 0; i < kofuzz::replySetCount(); ++i) {
      auto set = kofuzz::makeReplySet(i);
      const uint64_t capacity = set->m_length;
      if (safe.unwrapCmd(crypt, &params, packet.data(), packet.size(), set.get()) == 0 && set->m_length > capacity)
        __builtin_trap();
      auto again = kofuzz::makeReplySet(i);
      plover.unwrapCmd(crypt, &params, packet.data(), packet.size(), again.get());
    }
    return 0;
  }

  // One command: the write request, then data-in reads (an idle answer makes
  // the link read again; the script's end stops it).
  static BaseAPIEx_SafeDisk safe;
  static BaseAPIEx_Plover plover;
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  dev.expectAny();
  for (int i = 0; i < 8 && !in.empty(); ++i) dev.reply(in.chunk());
  params.m_replyLengthGiven = (mode >> 3) & 1;
  params.m_replyLength = 1024;
  CmdSet_Marrow marrow;
  marrow.compose(0x7E, nullptr, 0);
  CmdSet_UKey apdu;
  apdu.compose(0x00, 0x84, 0x00, 0x00, 8);
  const CmdSet* request = (mode & 4) ? static_cast<const CmdSet*>(&apdu) : &marrow;
  auto reply = kofuzz::makeReplySet((mode & 4) ? 4 : 12);  // UKEY or MARROW
  CmdControlParam control;
  control.m_keepPolling = static_cast<uint8_t>(mode >> 7);
  if (mode & 0x40)
    safe.sendCommand(dev.handle(), nullptr, crypt, &control, &params, request, reply.get());
  else
    plover.sendCommand(dev.handle(), nullptr, crypt, &control, &params, request, reply.get());
  return 0;
}

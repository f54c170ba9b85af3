/*
 * Holds the fixtures shared by the fuzz harnesses: one scripted transport, registered and
 * connected on first use; a fixed SM4-CBC session key record; and a table of makers, one per
 * command vocabulary. Harnesses script the device from a FuzzInput with scriptExchanges or
 * scriptReads, which consume length-prefixed chunks until the input runs out. They build device
 * answers in wire form with moduleFrame and hidReports. Setup failures trap instead of returning,
 * so a broken fixture halts the run rather than being fuzzed.
 */
#include "FuzzSupport.h"

#include "CmdProtocal.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_LockModule.h"
#include "CmdSet_LockModuleBin.h"
#include "CmdSet_Marrow.h"
#include "CmdSet_PureBinStream.h"
#include "CmdSet_Reader.h"
#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "CmdSet_Simplest.h"
#include "CmdSet_UKey.h"
#include "CmdSet_UKeyBin.h"
#include "CmdSet_UKeyEx.h"
#include "CmdSet_UKeyEx2.h"
#include "CmdSet_UKeyEx_LittleEndian.h"
#include "CmdSet_UartUKeyEx.h"
#include "CmdSet_WexaBinCmd.h"
#include "CmdSet_WexaTextCmd.h"
#include "CmdSet_Yaxt.h"

namespace kofuzz {

kosim::ScriptedTransport& device() {
  // The lambda runs once, on first use, and quiets logging before any library call.
  static kosim::ScriptedTransport* dev = [] {
    fuzzQuietLog();
    auto* d = new kosim::ScriptedTransport();
    if (d->registerStatus() != DEVIO_OK || d->connect() != DEVIO_OK) __builtin_trap();
    return d;
  }();
  return *dev;
}

const CmdCryptParam& sessionKey() {
  static CmdCryptParam* record = [] {
    static const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                    0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    static const uint8_t iv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                   0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    auto* r = new CmdCryptParam();
    r->setKey(key, sizeof key);
    r->setIV(iv, sizeof iv);
    r->m_algorithm = CmdCryptParam::ALG_SM4;
    r->m_mode = CmdCryptParam::MODE_CBC;
    return r;
  }();
  return *record;
}

namespace {
template <class T>
std::unique_ptr<CmdSet> make() {
  return std::make_unique<T>();
}
using Maker = std::unique_ptr<CmdSet> (*)();
// The order fixes each vocabulary's index: fuzz_apdu_replies picks 4 as UKey and 5 as UKeyEx.
// Inserting an entry earlier shifts those indices.
const Maker kMakers[] = {
    make<CmdSet_SModule>,  make<CmdSet_SModuleBin>,   make<CmdSet_BinStream>,   make<CmdSet_PureBinStream>,
    make<CmdSet_UKey>,     make<CmdSet_UKeyEx>,       make<CmdSet_UKeyEx2>,     make<CmdSet_UKeyEx_LittleEndian>,
    make<CmdSet_UartUKeyEx>, make<CmdSet_UKeyBin>,    make<CmdSet_Reader>,      make<CmdSet_Simplest>,
    make<CmdSet_Marrow>,   make<CmdSet_LockModule>,   make<CmdSet_LockModuleBin>, make<CmdSet_WexaTextCmd>,
    make<CmdSet_WexaBinCmd>, make<CmdSet_Yaxt>,
};
}  // namespace

size_t replySetCount() { return sizeof kMakers / sizeof kMakers[0]; }

std::unique_ptr<CmdSet> makeReplySet(size_t index) {
  // Any index an input yields is valid. With 18 makers, index 20 picks entry 2, CmdSet_BinStream.
  std::unique_ptr<CmdSet> set = kMakers[index % replySetCount()]();
  // resetInData gives the set its reply buffer; a failure traps.
  if (set->resetInData() != 0) __builtin_trap();
  return set;
}

void scriptExchanges(kosim::ScriptedTransport& dev, FuzzInput& in, size_t exchanges) {
  // Each exchange accepts any write and answers it with the next chunk. The loop stops early when
  // the input ends; leftover chunks become plain reads.
  for (size_t i = 0; i < exchanges && !in.empty(); ++i) dev.expectAny().reply(in.chunk());
  scriptReads(dev, in);
}

// A single trailing byte still makes one empty reply, since chunk() takes a length of its byte
// shifted up and then finds no bytes left.
void scriptReads(kosim::ScriptedTransport& dev, FuzzInput& in) {
  while (!in.empty()) dev.reply(in.chunk());
}

std::vector<uint8_t> moduleFrame(const std::vector<uint8_t>& body) {
  // Six fixed header bytes, then the body length as 16-bit big-endian.
  std::vector<uint8_t> frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, static_cast<uint8_t>(body.size() >> 8),
                                static_cast<uint8_t>(body.size())};
  frame.insert(frame.end(), body.begin(), body.end());
  // The CRC covers only the body and is appended high byte first.
  const uint16_t crc = CmdProtocal::crc16_calc(body.data(), body.size());
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  frame.push_back(static_cast<uint8_t>(crc));
  return frame;
}

std::vector<uint8_t> hidReports(const std::vector<uint8_t>& message, bool extraRead) {
  constexpr size_t kReport = 64;
  std::vector<uint8_t> out;
  size_t at = 0;
  // The first report has a 7-byte header, so it carries 57 message bytes. Later reports have a
  // 5-byte header and carry 59. A 100-byte message gives two zero-padded reports, 128 bytes in
  // all.
  std::vector<uint8_t> report = {'K', 'R', 'V', 'N', 0xC0, static_cast<uint8_t>(message.size() >> 8),
                                 static_cast<uint8_t>(message.size())};
  uint8_t counter = 0;
  for (;;) {
    while (at < message.size() && report.size() < kReport) report.push_back(message[at++]);
    report.resize(kReport, 0);
    out.insert(out.end(), report.begin(), report.end());
    // The check comes after padding, so an empty message still yields one report.
    if (at >= message.size()) break;
    report = {'K', 'R', 'V', 'N', counter++};
  }
  if (extraRead) {
    // A closing report with length zero, for links that read one more report.
    std::vector<uint8_t> trailer = {'K', 'R', 'V', 'N', 0xC0, 0x00, 0x00};
    trailer.resize(kReport, 0);
    out.insert(out.end(), trailer.begin(), trailer.end());
  }
  return out;
}

}  // namespace kofuzz

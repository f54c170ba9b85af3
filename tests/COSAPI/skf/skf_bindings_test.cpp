// The smart-token classes of the HID key, serial module and radio-device
// links: their Cores, what each link puts on the wire as the simulated
// devices see it, and the limits of each link.
#include <chrono>
#include <cstdlib>
#include <set>
#include <typeinfo>

#include "BaseAPIEx_7315Tevrak.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "CmdCryptParam.h"
#include "RecvParser_SKF.h"
#include "SKFAPI_7315Tevrak.h"
#include "SKFAPI_SKFKey.h"
#include "SKFAPI_SKFSerial.h"
#include "SKFCore.h"
#include "SKFMOSKeyCore.h"
#include "SKFSerialCore.h"
#include "SkfTokenFixture.h"
#include "Tevrak7315Core.h"

namespace {

/* A Core whose transport cannot be made. */
template <class Core>
class NoTransport : public Core {
 public:
  using Core::Core;
  // Every transport request fails with COS_ERR_HOST_MEMORY. This lets the test see what the Core
  // does with the caller's held object when the transport cannot be made.
  uint32_t getUserBaseAPI(BaseAPIEx**) override { return COS_ERR_HOST_MEMORY; }
};

/* An object that says when it is deleted. */
class Tracked : public SKFAPI_SKFKey {
 public:
  // No transport is given. The object only has to exist so that its deletion can be seen through
  // the flag.
  explicit Tracked(bool* deleted) : SKFAPI_SKFKey(nullptr), m_deleted(deleted) {}
  // Writes through a pointer the test owns, so the flag must outlive the object.
  ~Tracked() override { *m_deleted = true; }

 private:
  bool* m_deleted;
};

// A null out pointer is refused with COS_ERR_ARGUMENTBAD even by the failing Cores, so the check
// comes before the transport is asked for. After a failed build, the object the caller held is
// deleted and the pointer is set to null.
TEST(SkfBindingCores, GetterRefusesNullAndDropsTheHeldObjectWhenTheTransportFails) {
  const _COSAPI_COSTYPE t = static_cast<_COSAPI_COSTYPE>(9);
  // good[i] and failing[i] are the same Core class at each index, so one loop covers both paths
  // for all four classes. The same type value is passed to every Core.
  std::unique_ptr<CommonCore> good[] = {std::make_unique<SKFCore>(t, uint8_t{0}), std::make_unique<SKFMOSKeyCore>(t),
                                        std::make_unique<SKFSerialCore>(t), std::make_unique<Tevrak7315Core>(t)};
  std::unique_ptr<CommonCore> failing[] = {
      std::make_unique<NoTransport<SKFCore>>(t, uint8_t{0}), std::make_unique<NoTransport<SKFMOSKeyCore>>(t),
      std::make_unique<NoTransport<SKFSerialCore>>(t), std::make_unique<NoTransport<Tevrak7315Core>>(t)};
  // 4 is the length of both arrays.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(good[i]->getSKFAPI(nullptr), COS_ERR_ARGUMENTBAD);
    // ARGUMENTBAD rather than HOST_MEMORY: the null check wins over the failing transport.
    EXPECT_EQ(failing[i]->getSKFAPI(nullptr), COS_ERR_ARGUMENTBAD);
    bool deleted = false;
    SKFAPI* held = new Tracked(&deleted);
    // The held Tracked goes to the failing Core; it must come back deleted and the pointer
    // cleared, not left pointing at freed memory.
    EXPECT_EQ(failing[i]->getSKFAPI(&held), COS_ERR_HOST_MEMORY);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(held, nullptr);
  }
}

/* The object the Core made, on the Core's transport. */
using SkfBindingObjects = SkfTokenFixture;

// The link parameter decides which object class and transport class the fixture's Core must have
// made. The object must also use the fixture's own transport.
TEST_P(SkfBindingObjects, CoreMadeTheLinksClassOnItsTransport) {
  switch (GetParam()) {
    case SkfLink::Hid:
    case SkfLink::HidMos:
      // ASSERT rather than EXPECT, because the static_cast below is only valid once the class is
      // confirmed.
      ASSERT_EQ(typeid(*m_api), typeid(SKFAPI_SKFKey));
      EXPECT_EQ(typeid(*transport()), typeid(BaseAPIEx_HIDKey));
      EXPECT_EQ(static_cast<SKFAPI_SKFKey*>(m_api)->transport(), transport());
      break;
    case SkfLink::Serial:
    case SkfLink::SerialKeyed:
      ASSERT_EQ(typeid(*m_api), typeid(SKFAPI_SKFSerial));
      EXPECT_EQ(typeid(*transport()), typeid(BaseAPIEx_SerialFPModule));
      EXPECT_EQ(static_cast<SKFAPI_SKFSerial*>(m_api)->transport(), transport());
      break;
    // Any other link in the binding set must have produced the radio-device classes.
    default:
      ASSERT_EQ(typeid(*m_api), typeid(SKFAPI_7315Tevrak));
      EXPECT_EQ(typeid(*transport()), typeid(BaseAPIEx_7315Tevrak));
      EXPECT_EQ(static_cast<SKFAPI_7315Tevrak*>(m_api)->transport(), transport());
      break;
  }
}

// A zero-length raw command: what each link sends for it, and that a refusal leaves the output
// untouched.
TEST_P(SkfBindingObjects, EmptyRawCommand) {
  const bool hid = GetParam() == SkfLink::Hid || GetParam() == SkfLink::HidMos;
  // Setup may already have exchanged reports; clearing here leaves only this command's report for
  // the comparison below.
  if (hid) m_hid->clearHistory();
  const uint8_t none[1] = {0};
  // The 0xEE fill and outLen 64 let the serial branch show that neither the length nor the token
  // history moves on refusal.
  SimBytes out(64, 0xEE);
  uint64_t outLen = out.size();
  const uint32_t rc = m_api->sendCommand(m_handle, nullptr, none, 0, out.data(), &outLen);
  if (GetParam() == SkfLink::Serial || GetParam() == SkfLink::SerialKeyed) {
    // The object passes it on; the serial port has no empty write and
    // refuses it.
    EXPECT_EQ(rc, COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(outLen, 64u);
    EXPECT_TRUE(m_token.history().empty());
    return;
  }
  // The HID link sends one report of total length 0, the radio link a frame
  // with no payload; the token's answer comes back whole.
  ASSERT_EQ(rc, COS_OK);
  auto h = m_token.history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_TRUE(h[0].apdu.empty());
  // Only the first outLen bytes are the answer; the rest of the 64 may still hold 0xEE.
  EXPECT_EQ(SimBytes(out.begin(), out.begin() + static_cast<long>(outLen)), h[0].response);
  if (hid) {
    // One 64-byte report. The seven header bytes end in 00 00 for the zero length, where the
    // 100-byte case below ends in 00 6B; the rest is zero padding.
    SimBytes report = SkfHex("4B 52 56 4E D0 00 00");
    report.resize(64, 0);
    EXPECT_EQ(m_hid->reports(), std::vector<SimBytes>{report});
  }
}

// Runs once for each link in SkfBindingLinks(), named by SkfLinkName.
INSTANTIATE_TEST_SUITE_P(Bindings, SkfBindingObjects, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);

/* Command sizes: the APDU's 16-bit Lc on every link, one frame on the radio
 * link. */
using SkfLinkLimits = SkfTokenFixture;

// 65536 bytes do not fit a 16-bit Lc (at most 65535), so every link refuses them before any
// exchange. 8200 bytes fit the Lc but are more than one radio frame holds.
TEST_P(SkfLinkLimits, DataFieldsBeyondTheLinkSendNothing) {
  const SimBytes huge(65536, 0x5A);
  EXPECT_EQ(m_api->devAuth(m_handle, nullptr, 0x401, huge.data(), huge.size()), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());

  const SimBytes big(8200, 0x5A);
  const uint32_t rc = m_api->devAuth(m_handle, nullptr, 0x401, big.data(), big.size());
  if (GetParam() == SkfLink::Radio) {
    EXPECT_EQ(rc, COS_ERR_BUFFER_TOO_SMALL);
    // The radio refusal comes before framing, so neither the radio device nor the token sees a
    // request.
    EXPECT_TRUE(m_radio->requests().empty());
    EXPECT_TRUE(m_token.history().empty());
  } else {
    // Carried: the code is the token's verdict on the data.
    auto h = m_token.history();
    ASSERT_EQ(h.size(), 1u);
    // The 7-byte header (4 bytes, then a 3-byte extended Lc) plus all 8200 data bytes gives 8207.
    EXPECT_EQ(h[0].apdu.size(), 7u + big.size());
    const SimBytes& r = h[0].response;
    // The return code is whatever the token's last two status bytes map to, so the test passes for
    // any verdict the token gives on this data.
    EXPECT_EQ(rc, RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(r[r.size() - 2] << 8 | r.back())));
  }
}

// The same limits are checked on the vendor-class USB links and on the binding links.
INSTANTIATE_TEST_SUITE_P(Links, SkfLinkLimits, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfLinkLimits, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);

/* The HID key link: reports as the device sees them. */
using SkfHidLink = SkfTokenFixture;

// A 100-byte devAuth becomes a 107-byte APDU (7 + 100). The first report is a 7-byte header ending
// 00 6B (107) plus the first 57 APDU bytes, filling 64. The second is a 5-byte header plus the
// remaining 50 bytes, zero-padded to 64.
TEST_P(SkfHidLink, ReportsCarryTagChannelLengthAndCounters) {
  m_hid->clearHistory();
  const SimBytes data(100, 0x5A);
  (void)m_api->devAuth(m_handle, nullptr, 0x401, data.data(), data.size());
  SimBytes apdu = SkfHex("80 10 00 00 00 00 64");
  apdu.insert(apdu.end(), data.begin(), data.end());
  SimBytes first = SkfHex("4B 52 56 4E D0 00 6B");
  first.insert(first.end(), apdu.begin(), apdu.begin() + 57);
  SimBytes second = SkfHex("4B 52 56 4E 00");
  second.insert(second.end(), apdu.begin() + 57, apdu.end());
  second.resize(64, 0);
  const auto reports = m_hid->reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], first);
  EXPECT_EQ(reports[1], second);
}

TEST_P(SkfHidLink, TrailingReportOnlyWhereTheCoreAsksForIt) {
  // Of the two HID Cores, only the HidMos one asks for the trailing report.
  const bool trailer = GetParam() == SkfLink::HidMos;
  // Setup has already submitted reads, so only the difference over these two commands counts. One
  // reply each gives 2, and one trailer each on HidMos makes 4.
  const unsigned before = m_hid->counters().inSubmits;
  for (int i = 0; i < 2; ++i) {
    SimBytes out(8, 0);
    ASSERT_EQ(m_api->genRandom(m_handle, nullptr, out.data(), 8), COS_OK);
    // The token's last response without its two status bytes is the random data the caller should
    // get.
    const SimBytes response = m_token.history().back().response;
    EXPECT_EQ(out, SimBytes(response.begin(), response.end() - 2));  // the trailer never reads as a reply
  }
  // One report per reply, and the trailing one read and dropped after it.
  EXPECT_EQ(m_hid->counters().inSubmits - before, trailer ? 4u : 2u);
}

// With the device silent, the 300 ms exchange timeout must end genRandom with COS_ERR_DEV_TIMEOUT.
// The 10 s bound only catches a hang, not the exact deadline.
TEST_P(SkfHidLink, SilentTokenEndsByTheDeadline) {
  // The cast holds because this suite is instantiated only for Hid and HidMos.
  static_cast<BaseAPIEx_HIDKey*>(transport())->setExchangeTimeoutMs(300);
  SimHidDevice::Faults faults;
  faults.silent = true;
  m_hid->setFaults(faults);
  SimBytes out(8, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m_api->genRandom(m_handle, nullptr, out.data(), 8), COS_ERR_DEV_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(Bindings, SkfHidLink, testing::Values(SkfLink::Hid, SkfLink::HidMos), SkfLinkName);

/* The serial module link: the channel key in force at each exchange. */
using SkfSerialLink = SkfTokenFixture;

// The same genRandom goes plain before a channel key is set and enciphered after. The transport
// and the simulated token must hold the same key.
TEST_P(SkfSerialLink, BodiesGoEncipheredOnceTheTransportHasAKey) {
  const SimBytes random = SkfHex("80 50 00 00 00 00 08");
  SimBytes out(8, 0);
  ASSERT_EQ(m_api->genRandom(m_handle, nullptr, out.data(), 8), COS_OK);
  auto frames = m_port->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes, SimModuleFrame::build(random).value());  // flag 00, the APDU plain

  const SimSessionKey& key = SkfChannelKey();
  // The crypt session belongs to the transport, so setting it here changes every later exchange on
  // this link.
  CmdCryptSession& session = static_cast<BaseAPIEx_SerialFPModule*>(transport())->crypt();
  ASSERT_EQ(session.setIV(key.iv.data(), 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
  ASSERT_EQ(session.setKey(key.key.data(), 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
  // The token gets the same key so it can read the enciphered body and answer under it.
  m_token.setChannelKey(key);
  m_port->clearFrames();
  ASSERT_EQ(m_api->genRandom(m_handle, nullptr, out.data(), 8), COS_OK);
  frames = m_port->frames();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_GE(frames[0].bytes.size(), 6u);
  // Byte 5 is the flag that is 00 on the plain frame above.
  EXPECT_EQ(frames[0].bytes[5], 0x01);
  const auto parsed = SimModuleFrame::parse(frames[0].bytes, &key);
  ASSERT_EQ(parsed.error, SimModuleFrame::Error::None);
  EXPECT_EQ(parsed.body, random);
  const SimBytes response = m_token.history().back().response;
  EXPECT_EQ(out, SimBytes(response.begin(), response.end() - 2));

  // A reply enciphered under another key does not decipher.
  const SimSessionKey other{SkfHex("00000000000000000000000000000001"), key.iv};
  // The override answers the next request itself with a frame built under `other`. That key
  // differs from the channel key; its IV is the same.
  m_port->setOverride([&](const SimBytes&, SimSerialAnswer& answer) {
    answer.writes.push_back(SimModuleFrame::build(SkfHex("01 02 03 04 05 06 07 08 90 00"), &other).value());
    return true;
  });
  // The reply does not decipher under the transport's key, and genRandom reports
  // COS_ERR_CRYPTO_FAIL.
  EXPECT_EQ(m_api->genRandom(m_handle, nullptr, out.data(), 8), COS_ERR_CRYPTO_FAIL);
}

INSTANTIATE_TEST_SUITE_P(Bindings, SkfSerialLink, testing::Values(SkfLink::Serial), SkfLinkName);

/* The radio link: frame tags and the command word. */
using SkfRadioLink = SkfTokenFixture;

/* A generator that fails. */
class NoFrameTag : public SKFAPI_7315Tevrak {
 public:
  using SKFAPI_7315Tevrak::SKFAPI_7315Tevrak;

 protected:
  // Every frame-tag request fails, so the command must stop before any frame is built.
  uint32_t newFrameTag(uint16_t*) override { return COS_ERR_CRYPTO_FAIL; }
};

// Sends 64 random requests. Each frame must be well formed with a good checksum and carry command
// word 0x0470, stored low byte first at bytes 6 and 7, and the tags must not all be one value.
TEST_P(SkfRadioLink, FramesCarryTheCommandWordAndFreshTags) {
  SimBytes out(8, 0);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(m_api->genRandom(m_handle, nullptr, out.data(), 8), COS_OK);
  std::set<uint16_t> tags;
  const auto frames = m_radio->requests();
  ASSERT_EQ(frames.size(), 64u);
  for (const SimRadioDevice::Request& f : frames) {
    EXPECT_TRUE(f.wellFormed && f.checksumOk);
    EXPECT_EQ(f.command, 0x0470);
    EXPECT_EQ(SimBytes(f.frame.begin() + 6, f.frame.begin() + 8), SkfHex("70 04"));
    EXPECT_EQ(f.payload, SkfHex("80 50 00 00 00 00 08"));
    tags.insert(f.tag);
  }
  // Only more than one distinct tag is required; repeats among the 64 are allowed.
  EXPECT_GT(tags.size(), 1u);
}

// Reseeding with 7 twice makes the next rand() known in advance. If making a frame tag drew from
// the process generator, the value after genRandom would differ from a.
TEST_P(SkfRadioLink, TheProcessGeneratorIsLeftAlone) {
  std::srand(7);
  const int a = std::rand();
  std::srand(7);
  SimBytes out(8, 0);
  ASSERT_EQ(m_api->genRandom(m_handle, nullptr, out.data(), 8), COS_OK);
  EXPECT_EQ(std::rand(), a);
}

TEST_P(SkfRadioLink, NoTagNoFrame) {
  // Built over the fixture's own radio transport, so only tag generation differs from m_api.
  NoFrameTag api(static_cast<BaseAPIEx_7315Tevrak*>(transport()));
  SimBytes out(8, 0);
  EXPECT_EQ(api.genRandom(m_handle, nullptr, out.data(), 8), COS_ERR_CRYPTO_FAIL);
  // The failure comes before anything is sent to the radio device.
  EXPECT_TRUE(m_radio->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Bindings, SkfRadioLink, testing::Values(SkfLink::Radio), SkfLinkName);

}  // namespace

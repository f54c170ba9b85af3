// The FIDO-authenticator data objects of the fingerprint modules, made by
// their Cores through the entry layer, against a simulated module with FIDO
// data (`qdrn = 1`) on HID reports and on the vendor-class USB link. One table
// of cases runs on both.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "COSCommon.h"
#include "SimCommands.h"
#include "ModuleLinkBed.h"
#include "QDRNAPI_HIDMOCFPModule.h"
#include "QDRNAPI_WBFMOH160FPModule.h"

namespace {
using modulebed::Link;

// One row per link: the link to open, the device type number handed to bed.open, and the exact
// class that the instance must produce for that link.
struct LinkCase {
  Link link;
  uint32_t cosType;
  const std::type_info& qdrnClass;
};

// Lets gtest print a parameter as its link name instead of raw bytes.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << modulebed::name(c.link); }

const LinkCase kLinks[] = {
    {Link::Hid, 136, typeid(QDRNAPI_HIDMOCFPModule)},
    {Link::Usb, 132, typeid(QDRNAPI_WBFMOH160FPModule)},
};

// An index record for slot 3; the hash and name cases use it as their valid target.
const _COSAPI_FPRecord kSlot3{COSAPI_FP_INDEX, 3, 0};

SimBytes bytes(const std::string& text) { return SimBytes(text.begin(), text.end()); }

// Fixture shared by every parameterised case: SetUp opens the simulated module on the case's link
// and keeps the FIDO object that the opened instance made, so each test drives that object and
// inspects the module through the same bed.
class FidoData : public testing::TestWithParam<LinkCase> {
 protected:
  // Any failed ASSERT here stops SetUp, and gtest then skips the test body, so the tests may rely
  // on a non-null qdrn.
  void SetUp() override {
    SimModuleConfig config;
    config.version = modulebed::checkingVersion();
    std::string error;
    // Turns on the module's FIDO data; without it the simulated module would not hold the qdrn.*
    // settings the tests read and write.
    ASSERT_TRUE(config.set("qdrn", "1", &error)) << error;
    ASSERT_NO_FATAL_FAILURE(bed.open(GetParam().link, GetParam().cosType, config));
    QDRNAPI* made = bed.instance()->qdrnAPI();
    ASSERT_NE(made, nullptr);
    // The dynamic type must match the row exactly, not merely derive from the base class.
    ASSERT_EQ(typeid(*made), GetParam().qdrnClass);
    qdrn = dynamic_cast<QDRNAPI_FPModuleBase*>(made);
    ASSERT_NE(qdrn, nullptr);
    // The object must reuse the instance's transport, so requests it sends show up in
    // bed.requests().
    EXPECT_EQ(qdrn->transport(), bed.instance()->baseAPI()) << "the object has a transport of its own";
  }
  /* Presets (or reads) one of the module's FIDO settings. */
  void set(const char* key, const std::string& hex) {
    // Writes the hex straight into the module's settings, bypassing any command; get reads one
    // back, or "<unset>" if it is absent.
    bed.module().update([&](SimFpModule& m) { m.config().extra[key] = hex; });
  }
  std::string get(const char* key) {
    return bed.module().update([&](SimFpModule& m) { return m.config().get(key, "<unset>"); });
  }
  void* h() { return bed.handle(); }

  modulebed::Bed bed;
  QDRNAPI_FPModuleBase* qdrn = nullptr;
};

// Every refused call below carries a bad pointer or length and must send nothing; a null pointer
// with a bad length yields ARGUMENTBAD, so pointers are checked first.
TEST_P(FidoData, SelfDataAndHashLengthsAreCheckedAfterTheirPointers) {
  const SimBytes self(32, 0x5A);
  ASSERT_EQ(qdrn->setSelfData(h(), nullptr, self.data(), self.size()), COS_OK);
  // Each call to bed.requests() yields only what was sent since the previous call; here that is
  // command 0x50 followed by the 32 self-data bytes.
  EXPECT_EQ(bed.requests(), std::vector<SimBytes>{[&] {
              SimBytes r{0x50};
              r.insert(r.end(), self.begin(), self.end());
              return r;
            }()});
  EXPECT_EQ(get("qdrn.self"), SimToHex(self));

  SimBytes hash(32);
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(qdrn->setHash(h(), nullptr, &kSlot3, hash.data(), hash.size()), COS_OK);
  SimBytes out(32, 0);
  uint64_t length = out.size();
  ASSERT_EQ(qdrn->getHash(h(), nullptr, &kSlot3, out.data(), &length), COS_OK);
  EXPECT_EQ(out, hash);
  // One request for setHash and one for getHash.
  EXPECT_EQ(bed.requests().size(), 2u);

  const _COSAPI_FPRecord data{COSAPI_FP_DATA, 3, 0};
  struct Refused {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t code;
  } refused[] = {
      {"self data of 31 bytes", [&] { return qdrn->setSelfData(h(), nullptr, self.data(), 31); },
       COS_ERR_DATA_LEN_ERROR},
      {"no self data", [&] { return qdrn->setSelfData(h(), nullptr, nullptr, 31); }, COS_ERR_ARGUMENTBAD},
      {"a hash of 31 bytes", [&] { return qdrn->setHash(h(), nullptr, &kSlot3, hash.data(), 31); },
       COS_ERR_DATA_LEN_ERROR},
      {"a hash for a data record", [&] { return qdrn->setHash(h(), nullptr, &data, hash.data(), 32); },
       COS_ERR_ARGUMENTBAD},
      {"no hash length", [&] { return qdrn->getHash(h(), nullptr, &kSlot3, out.data(), nullptr); },
       COS_ERR_ARGUMENTBAD},
  };
  // On a mismatch, each row reports its own description.
  for (const auto& r : refused) EXPECT_EQ(r.call(), r.code) << r.what;
  EXPECT_TRUE(bed.requests().empty());
}

TEST_P(FidoData, TemplatesRoundTripAndNeedAnIndexRecord) {
  SimBytes tmpl(700);
  for (size_t i = 0; i < tmpl.size(); ++i) tmpl[i] = static_cast<uint8_t>(i * 31 + 7);
  // Record id 0x105 reaches the module as slot 5, both in the request byte and in the setting key
  // qdrn.template.5.
  const _COSAPI_FPRecord slot{COSAPI_FP_INDEX, 0x105, 0};  // the low byte travels: slot 5
  ASSERT_EQ(qdrn->setTemplate(h(), nullptr, &slot, tmpl.data(), tmpl.size()), COS_OK);
  EXPECT_EQ(get("qdrn.template.5"), SimToHex(tmpl));
  uint64_t length = 0;
  // A null buffer is a size query: it succeeds and sets length to 700.
  ASSERT_EQ(qdrn->getTemplate(h(), nullptr, &slot, nullptr, &length), COS_OK);
  EXPECT_EQ(length, tmpl.size());
  SimBytes out(tmpl.size(), 0xEE);
  length = out.size() - 1;
  // A buffer one byte short is refused, and the length is left at the caller's 699 rather than
  // raised to the needed size.
  EXPECT_EQ(qdrn->getTemplate(h(), nullptr, &slot, out.data(), &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, tmpl.size() - 1);
  length = out.size();
  ASSERT_EQ(qdrn->getTemplate(h(), nullptr, &slot, out.data(), &length), COS_OK);
  EXPECT_EQ(out, tmpl);
  const auto sent = bed.requests();
  // Set, size query, short fetch and full fetch each send a request; only the first two are
  // checked byte by byte.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(SimBytes(sent[0].begin(), sent[0].begin() + 2), (SimBytes{0x51, 0x05}));
  EXPECT_EQ(sent[1], (SimBytes{0x52, 0x05}));

  const _COSAPI_FPRecord data{COSAPI_FP_DATA, 5, 0};
  EXPECT_EQ(qdrn->setTemplate(h(), nullptr, &data, tmpl.data(), tmpl.size()), COS_ERR_ARGUMENTBAD);
  // A zero-length template is refused like a null record, as is a data record in place of an index
  // record.
  EXPECT_EQ(qdrn->setTemplate(h(), nullptr, &slot, tmpl.data(), 0), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(qdrn->setTemplate(h(), nullptr, nullptr, tmpl.data(), tmpl.size()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(qdrn->getTemplate(h(), nullptr, &data, out.data(), &length), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(bed.requests().empty());

  // The module's refusal comes back mapped.
  bed.module().update([](SimFpModule& m) {
    // From now on, command 0x52 answers with status byte 0xFC, which the object reports as
    // COS_ERR_COMMAND_INVALID.
    m.commands().set(0x52, [](SimFpModule&, const SimRequest&) { return SimStatusReply(0xFC); });
  });
  EXPECT_EQ(qdrn->getTemplate(h(), nullptr, &slot, out.data(), &length), COS_ERR_COMMAND_INVALID);
}

TEST_P(FidoData, NamesFillTheirFieldAndComeBackWithOneZero) {
  ASSERT_EQ(qdrn->setFingerName(h(), nullptr, &kSlot3, "A"), COS_OK);
  SimBytes expected{0x55, 0x03, 0x41};
  // The request is 98 bytes: 0x55, the slot, then a 96-byte name field holding 'A' and zero
  // padding.
  expected.resize(1 + 97, 0x00);
  EXPECT_EQ(bed.requests(), std::vector<SimBytes>{expected});
  // Ninety-five characters plus the zero fill the 96-byte field; ninety-six characters are refused
  // below with no request sent.
  const std::string longest(95, 'n');
  EXPECT_EQ(qdrn->setFingerName(h(), nullptr, &kSlot3, longest.c_str()), COS_OK);
  EXPECT_EQ(bed.requests().size(), 1u);
  EXPECT_EQ(qdrn->setFingerName(h(), nullptr, &kSlot3, std::string(96, 'n').c_str()), COS_ERR_DATA_LEN_ERROR);
  EXPECT_EQ(qdrn->setFingerName(h(), nullptr, &kSlot3, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(bed.requests().empty());

  // The name as the module answers it, and what the caller receives.
  struct Case {
    const char* what;
    std::string stored;  // hex of the module's reply
    std::string name;    // expected, without its zero
  } cases[] = {
      {"five letters and a zero", "48454C4C4F00", "HELLO"},
      {"a zero before the field's padding", SimToHex(bytes("KIM")) + std::string(93 * 2, '0'), "KIM"},
      {"no zero at all", "48454C4C4F", "HELLO"},
      {"an empty reply", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set("qdrn.name.3", c.stored);
    uint64_t length = 0;
    ASSERT_EQ(qdrn->getFingerName(h(), nullptr, &kSlot3, nullptr, &length), COS_OK);
    // The reported length counts one trailing zero, so an empty reply gives 1 and "HELLO" gives 6,
    // whether or not the module sent a zero.
    EXPECT_EQ(length, c.name.size() + 1);
    // Exactly the room the name needs: the zero is written inside it.
    std::vector<char> out(length, 'x');
    ASSERT_EQ(qdrn->getFingerName(h(), nullptr, &kSlot3, out.data(), &length), COS_OK);
    EXPECT_EQ(length, c.name.size() + 1);
    EXPECT_EQ(std::string(out.data()), c.name);
    // One byte less than needed is refused, and shorter keeps its value.
    uint64_t shorter = length - 1;
    EXPECT_EQ(qdrn->getFingerName(h(), nullptr, &kSlot3, out.data(), &shorter), COS_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shorter, length - 1);
  }
  // Four cases times three calls: each getFingerName, the size query included, sends 0x56 with the
  // slot.
  EXPECT_EQ(bed.requests(), std::vector<SimBytes>(12, SimBytes{0x56, 0x03}));
}

TEST_P(FidoData, MultiFingerFlagAndFidoCommands) {
  ASSERT_EQ(qdrn->setMultiFingerFlag(h(), nullptr, 7), COS_OK);
  ASSERT_EQ(qdrn->setMultiFingerFlag(h(), nullptr, 0), COS_OK);
  // Any nonzero flag is sent as 0x55 and zero as 0xFF.
  EXPECT_EQ(bed.requests(), (std::vector<SimBytes>{{0xA6, 0x55}, {0xA6, 0xFF}}));

  // Only a stored 0x55 reads back as 1; other bytes read as 0, and an empty reply is refused and
  // leaves flag at its preset 9.
  struct Case {
    std::string stored;
    uint32_t code;
    uint8_t flag;
  } cases[] = {{"55", COS_OK, 1}, {"01", COS_OK, 0}, {"FF", COS_OK, 0}, {"", COS_ERR_RECEIVE_DATA_INVALID, 9}};
  for (const auto& c : cases) {
    set("qdrn.multi_finger", c.stored);
    uint8_t flag = 9;
    EXPECT_EQ(qdrn->getMultiFingerFlag(h(), nullptr, &flag), c.code) << c.stored;
    EXPECT_EQ(flag, c.flag) << c.stored;
  }
  // Each of the four reads sent one 0xA5, the empty-reply case included.
  EXPECT_EQ(bed.requests(), std::vector<SimBytes>(4, SimBytes{0xA5}));
  EXPECT_EQ(qdrn->getMultiFingerFlag(h(), nullptr, nullptr), COS_ERR_ARGUMENTBAD);

  const SimBytes command = {0x01, 0xA4, 0x00, 0x02};
  SimBytes answer(8, 0);
  uint64_t length = answer.size();
  ASSERT_EQ(qdrn->sendFidoCommand(h(), nullptr, command.data(), command.size(), answer.data(), &length), COS_OK);
  // The simulated module echoes the command, so four of the eight bytes are filled and length
  // drops to 4; the request is that command prefixed with 0x5F.
  EXPECT_EQ(length, command.size());
  EXPECT_EQ(SimBytes(answer.begin(), answer.begin() + 4), command);
  EXPECT_EQ(bed.requests(), (std::vector<SimBytes>{{0x5F, 0x01, 0xA4, 0x00, 0x02}}));
  // A zero command length or a null answer length is refused before anything is sent.
  EXPECT_EQ(qdrn->sendFidoCommand(h(), nullptr, command.data(), 0, answer.data(), &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(qdrn->sendFidoCommand(h(), nullptr, command.data(), 4, answer.data(), nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(bed.requests().empty());
}

// Names each instance after its link, so a failure shows which transport it ran on.
INSTANTIATE_TEST_SUITE_P(Links, FidoData, testing::ValuesIn(kLinks),
                         [](const testing::TestParamInfo<LinkCase>& i) { return modulebed::name(i.param.link); });

// Objects built without a transport answer COS_ERR_BASEAPI_INVALID even when every argument is
// null, so the transport check precedes all argument checks.
TEST(FidoDataObjects, NoTransportAnswersBeforeAnyArgumentCheck) {
  QDRNAPI_HIDMOCFPModule hid(nullptr);
  QDRNAPI_WBFMOH160FPModule wbf(nullptr);
  for (QDRNAPI* q : std::vector<QDRNAPI*>{&hid, &wbf}) {
    uint8_t flag = 0;
    EXPECT_EQ(q->setSelfData(nullptr, nullptr, nullptr, 0), COS_ERR_BASEAPI_INVALID);
    EXPECT_EQ(q->getMultiFingerFlag(nullptr, nullptr, &flag), COS_ERR_BASEAPI_INVALID);
    EXPECT_EQ(q->setFingerName(nullptr, nullptr, nullptr, nullptr), COS_ERR_BASEAPI_INVALID);
  }
}

}  // namespace

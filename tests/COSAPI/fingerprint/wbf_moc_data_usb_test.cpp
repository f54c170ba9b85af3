// The match-on-card module with slot identity records, over the simulated
// module on an emulated USB bus (the real libusb link, keyed by the device
// management's initdevice): the identity records it keeps in the module's
// data area, the kind-2 finger records built from them, and the module
// without a data area.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "FPAPI_WBFMOCDataFPModule.h"
#include "FPModulePublicKey.h"
#include "SimBytes.h"
#include "SimSm2.h"
#include "SimUsbTestbed.h"

namespace {
SimBytes hex(const char* text) { return SimFromHex(text).value(); }

constexpr uint32_t kDataModuleType = 194;
constexpr uint64_t kTouches = 2;

/* A kind-2 record that owns its buffer for the test's scope. */
struct DataRecord {
  _COSAPI_FPRecord r{COSAPI_FP_EMPTY, 0, 0};
  DataRecord() = default;
  explicit DataRecord(const SimBytes& bytes) { COSAPI_InitFPRecord_Data(&r, bytes.data(), bytes.size()); }
  ~DataRecord() { COSAPI_FreeFPRecord(&r); }
  DataRecord(const DataRecord&) = delete;
  DataRecord& operator=(const DataRecord&) = delete;
  SimBytes bytes() const {
    const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.value));
    return r.kind == COSAPI_FP_DATA && p ? SimBytes(p, p + r.length) : SimBytes();
  }
};

SimBytes record(uint16_t slot, const SimBytes& identity) {
  return SimConcat({static_cast<uint8_t>(slot >> 8), static_cast<uint8_t>(slot)}, identity);
}

const SimBytes kPlaceholder(32, 0x33);

class DataModuleUsb : public testing::Test {
 protected:
  virtual bool dataArea() const { return true; }

  void SetUp() override {
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    SimModuleConfig c;
    c.version = hex("01 00 00 0B");  // secure channel and list verification
    c.enrollCount = static_cast<uint8_t>(kTouches);
    std::string error;
    ASSERT_TRUE(c.set("finger.capacity", "1100", &error)) << error;
    ASSERT_TRUE(c.set("finger.data_area", dataArea() ? "on" : "off", &error)) << error;
    m_device = m_bed.addModule(c);
    ASSERT_NE(m_device, nullptr);
    m_module = m_bed.moduleOf(m_device);
    SimBytes pub = *SimSm2::publicKey(c.sm2Private);
    ASSERT_EQ(FPModulePublicKey::set(pub.data(), pub.size()), COS_OK);

    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = static_cast<_COSAPI_COSTYPE>(kDataModuleType);
    std::strncpy(e.devName, m_device->path().c_str(), sizeof e.devName - 1);
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &m_ctx), COS_OK);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(COSAPI_SetCommCryptKey(m_ctx, nullptr, key, sizeof key), COS_OK);
    m_fp = dynamic_cast<FPAPI_WBFMOCDataFPModule*>(m_ctx->instance->fpAPI());
    ASSERT_NE(m_fp, nullptr);
    m_handle = m_ctx->deviceHandle;
    m_module->clearHistory();
  }
  void TearDown() override {
    if (m_ctx) {
      EXPECT_EQ(COSAPI_DisConnect(m_ctx, nullptr), COS_OK);
    }
    FPModulePublicKey::set(nullptr, 0);
  }

  SimBytes area(size_t offset, size_t length) {
    return m_module->update([&](SimFpModule& m) {
      const SimBytes& a = m.fingers().area();
      return SimBytes(a.begin() + offset, a.begin() + offset + length);
    });
  }
  void presetArea(size_t offset, const SimBytes& bytes) {
    m_module->update([&](SimFpModule& m) { std::copy(bytes.begin(), bytes.end(), m.fingers().area().begin() + offset); });
  }
  /* The requests the module received since the last clear: command and data. */
  std::vector<SimRequestRecord> sent() const { return m_module->history(); }

  /* Enrols `slot` with good touches and polls to the end; `out` as preset. */
  uint32_t enrol(uint64_t slot, _COSAPI_FPRecord* out) {
    m_module->update([](SimFpModule& m) { m.fingers().addTouches("good*2"); });
    _COSAPI_EnrollFPMessage message{{COSAPI_FP_INDEX, slot, 0}, kTouches, 0, 0, 0};
    uint32_t rc = m_fp->enrollFP(m_handle, nullptr, &message);
    if (rc != COS_OK) return rc;
    for (int i = 0; i < 20; ++i) {
      rc = m_fp->getEnrollFPState(m_handle, nullptr, nullptr, out);
      if (rc == COS_OK || (rc != COS_ERR_DEV_WAITING && rc != COS_ERR_DEV_FP_GOOD_FINGER)) break;
    }
    return rc;
  }

  SimUsbTestbed m_bed;
  SimUsbDevice* m_device = nullptr;
  SimFpModule* m_module = nullptr;
  _COSAPIContext* m_ctx = nullptr;
  FPAPI_WBFMOCDataFPModule* m_fp = nullptr;
  void* m_handle = nullptr;
};

class NoDataArea : public DataModuleUsb {
 protected:
  bool dataArea() const override { return false; }
};
}  // namespace

TEST_F(DataModuleUsb, IdentityRecordsAsTheyAreStored) {
  // fpRecord2UUID keeps the slot low byte first and the length.
  SimBytes identity(32);
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<uint8_t>(0xA0 + i);
  DataRecord five(record(5, identity));
  _UUIDRecord r{};
  ASSERT_EQ(FPAPI_WBFMOCDataFPModule::fpRecord2UUID(&five.r, r), COS_OK);
  EXPECT_EQ(r.bytes[0], 0x00);
  EXPECT_EQ(r.bytes[1], 0x05);
  EXPECT_EQ(r.bytes[2], 0x00);
  EXPECT_EQ(r.bytes[3], 32);
  EXPECT_EQ(SimBytes(r.bytes + 4, r.bytes + 36), identity);
  EXPECT_EQ(SimBytes(r.bytes + 36, r.bytes + 64), SimBytes(28, 0));

  // Records at slots 3 and 9 (slot 9 written by hand); a stale record at
  // slot 4 that names slot 7.
  SimBytes at3 = {0x00, 0x03, 0x00, 0x04, 1, 2, 3, 4};
  SimBytes at9 = {0x00, 0x09, 0x00, 0x02, 9, 9};
  SimBytes stale = {0x00, 0x07, 0x00, 0x03, 7, 7, 7};
  stale.resize(64, 0);
  stale[50] = 0x5A;
  presetArea(3 * 64, at3);
  presetArea(9 * 64, at9);
  presetArea(4 * 64, stale);

  std::vector<uint64_t> slots = {9, 3};
  std::vector<_UUIDRecord> out;
  ASSERT_EQ(m_fp->readUUIDRecords(m_handle, nullptr, slots, out), COS_OK);
  EXPECT_EQ(slots, (std::vector<uint64_t>{3, 9}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(SimBytes(out[0].bytes, out[0].bytes + 8), at3);
  EXPECT_EQ(SimBytes(out[1].bytes, out[1].bytes + 6), at9);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].command, 0xA6);
  EXPECT_EQ(sent()[0].data, hex("00 C0 01 C0"));

  slots = {4};
  ASSERT_EQ(m_fp->readUUIDRecords(m_handle, nullptr, slots, out), COS_OK);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].slot(), 4u);
  EXPECT_EQ(out[0].length(), 32);
  EXPECT_EQ(SimBytes(out[0].bytes + 4, out[0].bytes + 36), kPlaceholder);
  EXPECT_EQ(out[0].bytes[50], 0x5A);  // bytes past the placeholder stay as read

  // A kind-2 deletion names its slot by the first two data bytes; the area stays.
  m_module->clearHistory();
  DataRecord ten(record(10, identity));
  ASSERT_EQ(m_fp->deleteFP(m_handle, nullptr, &ten.r, 1), COS_OK);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].command, 0x0C);
  EXPECT_EQ(sent()[0].data, hex("00 0A 00 01"));
  EXPECT_EQ(area(3 * 64, 8), at3);
}

TEST_F(DataModuleUsb, EnrolmentStoresAFreshIdentityPerSlot) {
  _COSAPI_FPRecord index{COSAPI_FP_EMPTY, 0, 0};
  ASSERT_EQ(enrol(5, &index), COS_OK);
  EXPECT_EQ(index.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(index.value, 5u);
  const SimBytes stored5 = area(5 * 64, 64);
  EXPECT_EQ(SimBytes(stored5.begin(), stored5.begin() + 4), hex("00 05 00 20"));
  EXPECT_EQ(SimBytes(stored5.begin() + 36, stored5.end()), SimBytes(28, 0));
  const SimBytes identity5(stored5.begin() + 4, stored5.begin() + 36);

  DataRecord six;
  six.r.kind = COSAPI_FP_DATA;  // preset: the poll answers with the kind-2 record
  ASSERT_EQ(enrol(6, &six.r), COS_OK);
  const SimBytes stored6 = area(6 * 64, 64);
  const SimBytes identity6(stored6.begin() + 4, stored6.begin() + 36);
  EXPECT_NE(identity5, identity6);
  EXPECT_EQ(six.bytes(), record(6, identity6));

  // Every request went enciphered under the channel key, A5 and A6 included.
  bool sawRead = false, sawWrite = false;
  for (const auto& r : sent()) {
    EXPECT_TRUE(r.frameOk);
    EXPECT_TRUE(r.enciphered) << std::hex << int(r.command);
    sawRead |= r.command == 0xA6;
    sawWrite |= r.command == 0xA5;
  }
  EXPECT_TRUE(sawRead && sawWrite);

  // The list in kind-2 records.
  DataRecord listed[4];
  for (auto& l : listed) l.r.kind = COSAPI_FP_DATA;
  _COSAPI_FPRecord records[4];
  for (int i = 0; i < 4; ++i) records[i] = listed[i].r;
  uint64_t count = 4;
  ASSERT_EQ(m_fp->getFPList(m_handle, nullptr, records, &count), COS_OK);
  for (int i = 0; i < 4; ++i) listed[i].r = records[i];
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(listed[0].bytes(), record(5, identity5));
  EXPECT_EQ(listed[1].bytes(), record(6, identity6));

  // A kind-1 record equals the kind-2 record of its slot; records of
  // different lengths differ.
  _COSAPI_FPRecord slot5{COSAPI_FP_INDEX, 5, 0};
  EXPECT_EQ(m_fp->isFPRecordsEqual(m_handle, nullptr, &slot5, &listed[0].r), COS_OK);
  EXPECT_EQ(m_fp->isFPRecordsEqual(m_handle, nullptr, &slot5, &listed[1].r), COS_ERR_IN_DATA_INVALID);
  DataRecord shorter(record(5, SimBytes(identity5.begin(), identity5.begin() + 31)));
  EXPECT_EQ(m_fp->isFPRecordsEqual(m_handle, nullptr, &listed[0].r, &shorter.r), COS_ERR_IN_DATA_INVALID);
}

TEST_F(DataModuleUsb, RecordBounds) {
  // Data lengths that do not fit an identity record.
  for (size_t length : {size_t{1}, size_t{63}}) {
    DataRecord bad(SimBytes(length, 0));
    _UUIDRecord r{};
    r.bytes[0] = 0x77;
    EXPECT_EQ(FPAPI_WBFMOCDataFPModule::fpRecord2UUID(&bad.r, r), COS_ERR_ARGUMENTBAD) << length;
    EXPECT_EQ(r.bytes[0], 0x77) << "nothing copied";
  }

  // Caller's slots beyond the data area: nothing is sent.
  _COSAPI_EnrollFPMessage far{{COSAPI_FP_INDEX, 1024, 0}, kTouches, 0, 0, 0};
  EXPECT_EQ(m_fp->enrollFP(m_handle, nullptr, &far), COS_ERR_ARGUMENTBAD);
  std::vector<uint64_t> slots = {1024};
  std::vector<_UUIDRecord> out;
  EXPECT_EQ(m_fp->readUUIDRecords(m_handle, nullptr, slots, out), COS_ERR_ARGUMENTBAD);
  _COSAPI_FPRecord farRecord{COSAPI_FP_INDEX, 1024, 0};
  EXPECT_EQ(m_fp->isFPRecordsEqual(m_handle, nullptr, &farRecord, &farRecord), COS_ERR_ARGUMENTBAD);
  // List verification by low byte: a slot with a high byte is refused.
  DataRecord high(record(0x0105, SimBytes(32, 1)));
  _COSAPI_VerifyFPMessage byList{};
  byList.kind = COSAPI_VERIFY_LIST;
  byList.list = {&high.r, 1};
  EXPECT_EQ(m_fp->verifyFP(m_handle, nullptr, &byList), COS_ERR_ARGUMENTBAD);
  // A null list is refused, whatever its count.
  byList.list = {nullptr, 0};
  EXPECT_EQ(m_fp->verifyFP(m_handle, nullptr, &byList), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(sent().empty());
  // An empty list still goes out: 33 without data.
  byList.list = {&high.r, 0};
  EXPECT_EQ(m_fp->verifyFP(m_handle, nullptr, &byList), COS_OK);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].command, 0x33);
  EXPECT_TRUE(sent()[0].data.empty());
  EXPECT_EQ(m_fp->abortFP(m_handle, nullptr), COS_OK);

  // A stored identity length beyond the record is the module's fault.
  presetArea(2 * 64, {0x00, 0x02, 0x00, 61});
  _COSAPI_FPRecord two{COSAPI_FP_INDEX, 2, 0};
  DataRecord any(record(2, SimBytes(32, 1)));
  EXPECT_EQ(m_fp->isFPRecordsEqual(m_handle, nullptr, &two, &any.r), COS_ERR_RECEIVE_DATA_INVALID);

  // Slots 0 and 1023 together span 65,536 bytes: two reads, both whole.
  presetArea(0, {0x00, 0x00, 0x00, 0x02, 0xAB, 0xCD});
  presetArea(1023 * 64, {0x00, 0xFF, 0x03, 0x02, 0xEF, 0x01});
  m_module->clearHistory();
  slots = {1023, 0};
  ASSERT_EQ(m_fp->readUUIDRecords(m_handle, nullptr, slots, out), COS_OK);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(SimBytes(out[0].bytes + 3, out[0].bytes + 6), hex("02 AB CD"));
  EXPECT_EQ(SimBytes(out[1].bytes + 3, out[1].bytes + 6), hex("02 EF 01"));
  ASSERT_EQ(sent().size(), 2u);
  uint32_t total = 0;
  for (const auto& r : sent()) {
    EXPECT_EQ(r.command, 0xA6);
    ASSERT_EQ(r.data.size(), 4u);
    const uint32_t length = (r.data[2] << 8) | r.data[3];
    EXPECT_GT(length, 0u);
    total += length;
  }
  EXPECT_EQ(total, 65536u);
}

TEST_F(NoDataArea, PlaceholdersAndNoWrites) {
  DataRecord enrolled;
  enrolled.r.kind = COSAPI_FP_DATA;
  ASSERT_EQ(enrol(3, &enrolled.r), COS_OK);
  EXPECT_EQ(enrolled.bytes(), record(3, kPlaceholder));

  DataRecord listed;
  listed.r.kind = COSAPI_FP_DATA;
  uint64_t count = 1;
  ASSERT_EQ(m_fp->getFPList(m_handle, nullptr, &listed.r, &count), COS_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(listed.bytes(), record(3, kPlaceholder));

  for (const auto& r : sent()) EXPECT_NE(r.command, 0xA5);
}

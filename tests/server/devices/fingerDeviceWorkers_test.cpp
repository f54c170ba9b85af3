// The fingerprint device's claim and lock protocol, its finger list, delete
// and rename, and its enrolment, verification and reset workers, against a
// simulated match-on-card module on an emulated USB bus and a host store in a
// temporary directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "CommUtil_Time.h"
#include "COSCommon.h"
#include "FingerDeviceBed.h"
#include "SimSm2.h"
#include "SimUsbTestbed.h"
#include "deviceConfig.h"
#include "deviceManager.h"
#include "fingerDevice.h"
#include "fingerStorage.h"

// Under ThreadSanitizer: umockdev, GLib and libcrypto are not instrumented, so their own
// locking is invisible to it; and the worker retakes a lock it yielded while
// it holds the later ones of the operation, list, abort order (the yield of
// the request-flag protocol), which no other thread nests, so no cycle can
// close. Unused in other builds.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libumockdev.so\n"
         "race:libglib-2.0.so\n"
         "race:libcrypto.so\n"
         "deadlock:fingerDevice::yieldCheck\n";
}

namespace {

constexpr uint32_t kOk = 0;

constexpr const char* kClaimer = "fake_claimer";
constexpr const char* kUser = "alice";
constexpr uint16_t kModulePid = 0x0F09;
constexpr uint32_t kMocType = 56;
constexpr uint64_t kWaitMs = 20000;

// Polls `done` until it holds or the deadline passes; sleeps between checks.
bool waitFor(const std::function<bool()>& done, uint64_t ms = kWaitMs) {
  Deadline deadline(ms);
  while (!done()) {
    if (deadline.expired()) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What a worker reported: every call of its status callback, in order.
struct Reports {
  struct Entry {
    uint32_t code;
    std::string id;
    uintptr_t data;
  };
  std::mutex mutex;
  std::condition_variable finalReported;
  std::vector<Entry> entries;
  std::vector<uint32_t> finals;  // codes reported with the final user data

  static int callback(int code, const char* id, void* data);
  std::vector<Entry> snapshot() {
    std::lock_guard<std::mutex> g(mutex);
    return entries;
  }
  size_t finalCount() {
    std::lock_guard<std::mutex> g(mutex);
    return finals.size();
  }
  uint32_t lastFinal() {
    std::lock_guard<std::mutex> g(mutex);
    return finals.empty() ? 0xFFFFFFFFu : finals.back();
  }
  bool waitFinal(size_t count = 1) {
    return waitFor([&] { return finalCount() >= count; });
  }
  /* Like waitFinal, but wakes the moment the report is made. */
  bool waitFinalAtOnce(size_t count) {
    std::unique_lock<std::mutex> g(mutex);
    return finalReported.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return finals.size() >= count; });
  }
};

// The final report carries the request's user data: the tests pass this
// marker, progress notices carry a percentage below it.
constexpr uintptr_t kFinalMarker = 0x5EED;
Reports* g_reports = nullptr;

int Reports::callback(int code, const char* id, void* data) {
  Reports* r = g_reports;
  if (r == nullptr) return 1;
  std::lock_guard<std::mutex> g(r->mutex);
  uintptr_t value = reinterpret_cast<uintptr_t>(data);
  r->entries.push_back({static_cast<uint32_t>(code), id != nullptr ? id : "(null)", value});
  // Verification notices carry the user data too; they are never final.
  const uint32_t c = static_cast<uint32_t>(code);
  const bool notice = c == COS_ERR_DEV_FP_NO_FINGER || c == COS_ERR_DEV_FP_NOT_FULL_FINGER || c == 0x80000021u || c == COS_ERR_DEV_FP_BAD_IMAGE;
  if (value == kFinalMarker && !notice) {
    r->finals.push_back(c);
    r->finalReported.notify_all();
  }
  return 1;
}

void* finalData() { return reinterpret_cast<void*>(kFinalMarker); }

std::vector<std::string> splitNames(const char* names) {
  std::vector<std::string> out;
  for (const char* p = names; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

class FingerWorkerTest : public FingerDeviceBed {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    g_reports = &m_reports;
    FingerDeviceBed::SetUp();
  }
  void TearDown() override {
    m_device.reset();
    FingerDeviceBed::TearDown();
    if (m_usb != nullptr) {
      EXPECT_EQ(m_usb->overlappingRequests(), 0u) << "two exchanges overlapped";
    }
    g_reports = nullptr;
  }

  // A module with `slots` enrolled and the given enrolment count, and the
  // device connected through a manager.
  fingerDevice* start(const std::vector<uint16_t>& slots = {}, uint8_t enrollCount = 6) {
    SimModuleConfig c;
    c.pid = kModulePid;
    c.address = 7;
    c.serial = "SIMFP0000000042";
    c.enrollCount = enrollCount;
    m_usb = m_bed.addModule(c);
    EXPECT_NE(m_usb, nullptr);
    if (m_usb == nullptr) return nullptr;
    m_module = m_bed.moduleOf(m_usb);
    m_module->update([&](SimFpModule& m) {
      for (uint16_t s : slots) m.fingers().enrollDirect(s);
    });
    DevConfText text;
    text.types = {kMocType};
    EXPECT_EQ(manager(text)->getDevice(&m_device), kOk);
    return m_device.get();
  }

  void touches(const std::string& script) {
    ASSERT_TRUE(m_module->update([&](SimFpModule& m) { return m.fingers().addTouches(script); })) << script;
  }
  std::vector<uint16_t> slots() {
    return m_module->update([](SimFpModule& m) { return m.fingers().slots(); });
  }
  SimFingerState::Op op() {
    return m_module->update([](SimFpModule& m) { return m.fingers().op(); });
  }
  size_t commandCount(uint8_t command) {
    size_t n = 0;
    for (const auto& r : m_module->history())
      if (r.frameOk && r.command == command) ++n;
    return n;
  }
  // Replaces the module's answer to `command` for its next `times` requests.
  void override(uint8_t command, uint8_t status, int times = -1, SimBytes data = {}) {
    m_module->update([&](SimFpModule& m) {
      const SimCommandHandler* found = m.commands().find(command);
      SimCommandHandler original = found != nullptr ? *found : SimCommandHandler();
      auto left = std::make_shared<int>(times);
      m.commands().set(command, [original, left, status, data](SimFpModule& mod, const SimRequest& r) {
        if (*left == 0 && original) return original(mod, r);
        if (*left > 0) --*left;
        SimReply reply;
        reply.status = status;
        reply.data = data;
        return reply;
      });
    });
  }

  // A host record of this device for `slot`, named `name`, for `user`.
  void hostRecord(const char* user, const char* name, uint64_t slot, const char* serial = nullptr) {
    _COSAPI_DevInfo info = m_device->deviceInfo();
    if (serial != nullptr) {
      std::memset(info.serialNumber, 0, sizeof info.serialNumber);
      std::memcpy(info.serialNumber, serial, std::strlen(serial));
    }
    _COSAPI_FPRecord record{};
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&record, slot), kOk);
    auto data = std::make_unique<_ko_store_data>();
    ASSERT_EQ(fingerStorage::fpRecord2StoreData(&info, name, &record, data.get()), kOk);
    ASSERT_EQ(fingerStorage(m_root).storeFinger(user, data.get()), kOk);
  }
  std::vector<std::pair<std::string, uint64_t>> hostRecords(const char* user) {
    fingerStorage store(m_root);
    uint64_t n = 0;
    EXPECT_EQ(store.readFingers(user, nullptr, &n), kOk);
    std::vector<_ko_store_data> records(n);
    EXPECT_EQ(store.readFingers(user, records.data(), &n), kOk);
    std::vector<std::pair<std::string, uint64_t>> out;
    for (uint64_t i = 0; i < n; ++i) {
      const unsigned char* d = records[i].data;
      uint64_t index = static_cast<uint64_t>(d[0]) << 24 | static_cast<uint64_t>(d[1]) << 16 |
                       static_cast<uint64_t>(d[2]) << 8 | d[3];
      out.emplace_back(std::string(koStoreName(records[i])), index);
    }
    return out;
  }
  std::vector<std::string> list(const char* user = kUser, uint32_t expect = kOk) {
    char* names = nullptr;
    EXPECT_EQ(m_device->listFingers(kClaimer, user, &names), expect);
    std::vector<std::string> out = splitNames(names);
    if (names != nullptr) fingerDevice::freeFingerNames(names);
    return out;
  }
  // An enrolment (or verification) that waits for a finger: no touches.
  void startWaitingEnrolment() {
    ASSERT_EQ(m_device->startEnroll(kClaimer, kUser, "thumb", Reports::callback, finalData()), kOk);
    ASSERT_TRUE(waitFor([&] { return commandCount(0xF1) >= 2; })) << "the worker polls";
  }

  SimUsbTestbed m_bed;
  SimUsbDevice* m_usb = nullptr;
  SimFpModule* m_module = nullptr;
  std::shared_ptr<fingerDevice> m_device;
  Reports m_reports;
};

// ---------------------------------------------------------------------------
// Claimer

TEST_F(FingerWorkerTest, ClaimerDecidesWhoMayOperate) {
  fingerDevice* d = start();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->checkClaimer("anyone"), kOk);  // no claimer yet
  EXPECT_EQ(d->unclaim("anyone"), kOk);
  EXPECT_EQ(d->claim("a"), kOk);
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t expected;
  };
  const Case cases[] = {
      {"same claimer again", [&] { return d->claim("a"); }, kOk},
      {"other claimer claims", [&] { return d->claim("b"); }, COS_ERR_DEV_BUSY},
      {"check other", [&] { return d->checkClaimer("b"); }, COS_ERR_DEV_BUSY},
      {"check null", [&] { return d->checkClaimer(nullptr); }, COS_ERR_ARGUMENTBAD},
      {"claim null", [&] { return d->claim(nullptr); }, COS_ERR_ARGUMENTBAD},
      {"unclaim null", [&] { return d->unclaim(nullptr); }, COS_ERR_ARGUMENTBAD},
      {"other releases", [&] { return d->unclaim("b"); }, COS_ERR_DEV_BUSY},
      {"other stops", [&] { return d->stopEnroll("b"); }, COS_ERR_DEV_BUSY},
      {"other starts", [&] { return d->startVerify("b", kUser, 0, nullptr, nullptr); }, COS_ERR_DEV_BUSY},
      {"other deletes", [&] { return d->deleteFingerByName("b", kUser, "x"); }, COS_ERR_DEV_BUSY},
      {"other renames", [&] { return d->renameFinger("b", kUser, "x", "y"); }, COS_ERR_DEV_BUSY},
      {"other resets", [&] { return d->startReset("b", nullptr, nullptr); }, COS_ERR_DEV_BUSY},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  char* names = reinterpret_cast<char*>(1);
  EXPECT_EQ(d->listFingers("b", kUser, &names), COS_ERR_DEV_BUSY);
  EXPECT_EQ(names, nullptr);

  EXPECT_EQ(d->unclaim("a"), kOk);
  EXPECT_EQ(d->claim("b"), kOk);  // free again
  EXPECT_FALSE(d->isCapturing());
}

// ---------------------------------------------------------------------------
// List, delete, rename

TEST_F(FingerWorkerTest, ListShowsTheUsersFingersOnThisDeviceAndDropsStaleRecords) {
  fingerDevice* d = start({0, 2});
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(list().empty());  // no directory at all
  hostRecord(kUser, "index", 2);
  hostRecord(kUser, "stale", 5);  // slot 5 is empty on the device
  hostRecord(kUser, "thumb", 0);
  hostRecord("bob", "pinky", 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"index", "thumb"}));
  // The stale record is gone and the rest renumbered.
  EXPECT_EQ(hostRecords(kUser), (std::vector<std::pair<std::string, uint64_t>>{{"index", 2}, {"thumb", 0}}));
  EXPECT_FALSE(std::filesystem::exists(m_root + kUser + "/1"));
  EXPECT_EQ(list(), (std::vector<std::string>{"index", "thumb"}));
  EXPECT_TRUE(std::filesystem::exists(m_root + kUser + "/1")) << "records renumbered before listing";
  EXPECT_EQ(list("bob"), std::vector<std::string>{"pinky"});

  char* names = nullptr;
  EXPECT_EQ(d->listFingers(kClaimer, nullptr, &names), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(d->listFingers(kClaimer, kUser, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(d->listFingers(kClaimer, "..", &names), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(fingerDevice::freeFingerNames(nullptr), COS_ERR_ARGUMENTBAD);
}

// A request takes at most 100 of a user's valid records, however many record
// files the user's directory holds.
TEST_F(FingerWorkerTest, ListTakesAtMostAHundredValidRecords) {
  fingerDevice* d = start({0});
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < 3; ++i) hostRecord(kUser, ("stale" + std::to_string(i)).c_str(), 5);  // slot 5 is empty
  for (int i = 0; i < 100; ++i) hostRecord(kUser, ("f" + std::to_string(i)).c_str(), 0);
  std::vector<std::string> names = list();
  ASSERT_EQ(names.size(), 100u) << "103 files, 100 valid";
  EXPECT_EQ(names.front(), "f0");
  EXPECT_EQ(names.back(), "f99");
  hostRecord(kUser, "f100", 0);
  EXPECT_TRUE(list(kUser, COS_ERR_BUFFER_TOO_SMALL).empty());
}

TEST_F(FingerWorkerTest, DeleteAndRename) {
  fingerDevice* d = start({0, 1, 2});
  ASSERT_NE(d, nullptr);
  hostRecord(kUser, "thumb", 0);
  hostRecord(kUser, "index", 1);
  hostRecord("bob", "thumb", 2);

  // Rename: onto an existing name refused, an unknown name changes nothing.
  EXPECT_EQ(d->renameFinger(kClaimer, kUser, "thumb", "index"), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(d->renameFinger(kClaimer, kUser, "ghost", "other"), kOk);
  EXPECT_EQ(list(), (std::vector<std::string>{"thumb", "index"}));
  EXPECT_EQ(d->renameFinger(kClaimer, kUser, "thumb", "ring"), kOk);
  EXPECT_EQ(list(), (std::vector<std::string>{"ring", "index"}));
  EXPECT_EQ(d->renameFinger(kClaimer, kUser, nullptr, "x"), COS_ERR_ARGUMENTBAD);

  // Delete by name: an unknown name is success and changes nothing.
  EXPECT_EQ(d->deleteFingerByName(kClaimer, kUser, "ghost"), kOk);
  EXPECT_EQ(slots(), (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(d->deleteFingerByName(kClaimer, kUser, "ring"), kOk);
  EXPECT_EQ(slots(), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(list(), std::vector<std::string>{"index"});

  // Delete all: the user's fingers and directory; bob keeps his.
  EXPECT_EQ(d->deleteAllFingersByUserId(kClaimer, kUser), kOk);
  EXPECT_EQ(slots(), std::vector<uint16_t>{2});
  EXPECT_FALSE(std::filesystem::exists(m_root + kUser));
  EXPECT_EQ(list("bob"), std::vector<std::string>{"thumb"});

  // A user without a valid record on this device: nothing is deleted, the
  // directory stays with what else it holds.
  std::filesystem::create_directories(m_root + "carol");
  std::ofstream(m_root + "carol/.keep") << "x";
  EXPECT_EQ(d->deleteAllFingersByUserId(kClaimer, "carol"), kOk);
  EXPECT_TRUE(std::filesystem::exists(m_root + "carol/.keep"));
  EXPECT_EQ(d->deleteAllFingersByUserId(kClaimer, nullptr), COS_ERR_ARGUMENTBAD);
}

// A deletion the device refuses is reported, not taken as success.
TEST_F(FingerWorkerTest, FailedDeviceDeletionIsReported) {
  fingerDevice* d = start({0});
  ASSERT_NE(d, nullptr);
  hostRecord(kUser, "thumb", 0);
  override(0x0C, 0xE9);
  EXPECT_EQ(d->deleteFingerByName(kClaimer, kUser, "thumb"), COS_ERR_DEV_STORAGE_ERROR);
  hostRecord(kUser, "thumb", 0);
  EXPECT_EQ(d->deleteAllFingersByUserId(kClaimer, kUser), COS_ERR_DEV_STORAGE_ERROR);
}

// ---------------------------------------------------------------------------
// Enrolment

TEST_F(FingerWorkerTest, EnrolmentReportsProgressAndStoresUnderTheLowestFreeIndex) {
  fingerDevice* d = start({0, 1, 3}, 16);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->deviceInfo().enrollCount, 16u);
  touches("bad*2 good partial good*15");
  ASSERT_EQ(d->startEnroll(kClaimer, kUser, "thumb", Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), kOk);

  std::vector<uintptr_t> progress;
  size_t bad = 0, partial = 0;
  for (const auto& e : m_reports.snapshot()) {
    EXPECT_EQ(e.id, kUser);
    if (e.code == COS_ERR_DEV_FP_GOOD_FINGER) progress.push_back(e.data);
    if (e.code == COS_ERR_DEV_FP_BAD_IMAGE) ++bad;
    if (e.code == COS_ERR_DEV_FP_NOT_FULL_FINGER) ++partial;
  }
  EXPECT_EQ(progress, (std::vector<uintptr_t>{6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93, 100}));
  EXPECT_EQ(bad, 1u) << "a repeated status counts once";
  EXPECT_EQ(partial, 1u);
  EXPECT_EQ(m_reports.finalCount(), 1u);

  EXPECT_EQ(slots(), (std::vector<uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(hostRecords(kUser), (std::vector<std::pair<std::string, uint64_t>>{{"thumb", 2}}));
  EXPECT_TRUE(waitFor([&] { return !d->isCapturing(); }));
  EXPECT_EQ(list(), std::vector<std::string>{"thumb"});
}

// A store whose records cannot be read refuses the enrolment before the
// device is asked (which indexes the records name, and which names the user
// has, is unknown); one that cannot take the new record undoes the enrolment
// on the device, and the store's code is the final report.
TEST_F(FingerWorkerTest, EnrolmentThatCannotBeStoredIsUndone) {
  fingerDevice* d = start({0});
  ASSERT_NE(d, nullptr);
  std::filesystem::create_directories(m_dir);
  std::ofstream(m_dir + "/storage") << "not a directory";  // the store root is a file
  EXPECT_EQ(d->startEnroll(kClaimer, kUser, "thumb", Reports::callback, finalData()), COS_ERR_FILE_NOT_FOUND);
  std::filesystem::remove(m_dir + "/storage");
  std::filesystem::create_directories(m_dir + "/storage");
  std::ofstream(m_dir + "/storage/" + kUser) << "not a directory";  // the user's directory is a file
  EXPECT_EQ(d->startEnroll(kClaimer, kUser, "thumb", Reports::callback, finalData()), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(commandCount(0x31), 0u);

  // The user's directory becomes a file while the enrolment waits for its
  // touches: the finger is enrolled on the module, but its record cannot be
  // written.
  std::filesystem::remove(m_dir + "/storage/" + kUser);
  ASSERT_EQ(d->startEnroll(kClaimer, kUser, "thumb", Reports::callback, finalData()), kOk);
  std::ofstream(m_dir + "/storage/" + kUser) << "not a directory";
  touches("good*6");
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(slots(), std::vector<uint16_t>{0});
  EXPECT_EQ(commandCount(0x31), 1u);
  EXPECT_EQ(commandCount(0x0C), 1u);
}

TEST_F(FingerWorkerTest, StartArgumentsAreChecked) {
  fingerDevice* d = start();
  ASSERT_NE(d, nullptr);
  std::string longId(135, 'u'), longName(128, 'n');
  EXPECT_EQ(d->startEnroll(kClaimer, nullptr, "x", nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(d->startEnroll(kClaimer, kUser, nullptr, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(d->startEnroll(kClaimer, longId.c_str(), "x", nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(d->startEnroll(kClaimer, kUser, longName.c_str(), nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(d->startEnroll(kClaimer, "a/../b", "x", nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(d->startVerify(kClaimer, nullptr, 0, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(d->startVerify(kClaimer, longId.c_str(), 0, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(commandCount(0x31), 0u);
  // The longest accepted texts travel whole.
  std::string id(134, 'u'), name(127, 'n');
  touches("good*6");
  ASSERT_EQ(d->startEnroll(kClaimer, id.c_str(), name.c_str(), Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), kOk);
  EXPECT_EQ(hostRecords(id.c_str()), (std::vector<std::pair<std::string, uint64_t>>{{name, 0}}));
}

// While an enrolment waits for a finger: a second start is refused at once, a
// list answers and the enrolment goes on, stopEnroll ends it.
TEST_F(FingerWorkerTest, EnrolmentWaitingForAFingerYieldsToListAndStop) {
  fingerDevice* d = start({4});
  ASSERT_NE(d, nullptr);
  hostRecord(kUser, "index", 4);
  startWaitingEnrolment();
  EXPECT_TRUE(d->isCapturing());

  EXPECT_EQ(d->startVerify(kClaimer, kUser, 0, nullptr, nullptr), COS_ERR_DEV_STATE_INVALID);
  EXPECT_EQ(d->startReset(kClaimer, nullptr, nullptr), COS_ERR_DEV_STATE_INVALID);
  EXPECT_EQ(d->startEnroll(kClaimer, kUser, "x", nullptr, nullptr), COS_ERR_DEV_STATE_INVALID);

  EXPECT_EQ(list(), std::vector<std::string>{"index"});
  size_t polls = commandCount(0xF1);
  EXPECT_TRUE(waitFor([&] { return commandCount(0xF1) > polls; })) << "the enrolment goes on after the list";
  EXPECT_EQ(m_reports.finalCount(), 0u);
  EXPECT_EQ(op(), SimFingerState::Op::Enrolling);

  // A claim ends it.
  ASSERT_EQ(d->claim(kClaimer), kOk);
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_OP_CANCEL);
  EXPECT_TRUE(waitFor([&] { return !d->isCapturing(); }));

  // Another claimer may not stop it; the claimer may.
  startWaitingEnrolment();
  EXPECT_EQ(d->stopEnroll("intruder"), COS_ERR_DEV_BUSY);
  EXPECT_EQ(m_reports.finalCount(), 1u);
  EXPECT_EQ(d->stopEnroll(kClaimer), kOk);
  EXPECT_FALSE(d->isCapturing());  // stopEnroll returns after the worker left its loop
  ASSERT_TRUE(m_reports.waitFinal(2));
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_OP_CANCEL);
  EXPECT_EQ(op(), SimFingerState::Op::Idle);
  EXPECT_TRUE(hostRecords(kUser).size() == 1);
}

// A claim with a claimer that does not match still ends the running
// enrolment (the claim request makes the worker yield), and answers DEV_BUSY.
TEST_F(FingerWorkerTest, MismatchedClaimDuringEnrolmentIsBusyAndCancels) {
  fingerDevice* d = start();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->claim(kClaimer), kOk);
  startWaitingEnrolment();
  EXPECT_EQ(d->claim("intruder"), COS_ERR_DEV_BUSY);
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_OP_CANCEL);
}

// A claim or a stop that comes the moment the start has answered, before the
// worker has polled once, still ends the operation: the request is never
// lost between the start and the worker's status loop.
TEST_F(FingerWorkerTest, ClaimOrStopRightAfterTheStartEndsTheOperation) {
  fingerDevice* d = start();
  ASSERT_NE(d, nullptr);
  const std::vector<std::pair<const char*, std::function<uint32_t()>>> requests = {
      {"claim", [&] { return d->claim(kClaimer); }},
      {"stopEnroll", [&] { return d->stopEnroll(kClaimer); }},
  };
  size_t finals = 0;
  for (const auto& [what, request] : requests) {
    SCOPED_TRACE(what);
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(d->startEnroll(kClaimer, kUser, "thumb", Reports::callback, finalData()), kOk);
      ASSERT_EQ(request(), kOk);
      ASSERT_TRUE(m_reports.waitFinal(++finals)) << "round " << i;
      EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_OP_CANCEL);
      EXPECT_TRUE(waitFor([&] { return !d->isCapturing(); }));
    }
  }
}

// Stop and restart back to back, also from two threads at once: every call
// answers, nothing deadlocks, each started worker reports exactly once.
TEST_F(FingerWorkerTest, StopThenRestartNeverDeadlocks) {
  fingerDevice* d = start();
  ASSERT_NE(d, nullptr);
  size_t started = 0;
  for (int i = 0; i < 15; ++i) {
    uint32_t ret = d->startEnroll(kClaimer, kUser, "thumb", Reports::callback, finalData());
    ASSERT_TRUE(ret == kOk || ret == COS_ERR_DEV_STATE_INVALID) << std::hex << ret;
    if (ret == kOk) ++started;
    ASSERT_EQ(d->stopEnroll(kClaimer), kOk);
  }
  for (int i = 0; i < 15; ++i) {
    std::thread stopper([&] { EXPECT_EQ(d->stopEnroll(kClaimer), kOk); });
    uint32_t ret = d->startVerify(kClaimer, kUser, 0, Reports::callback, finalData());
    ASSERT_TRUE(ret == kOk || ret == COS_ERR_DEV_STATE_INVALID) << std::hex << ret;
    if (ret == kOk) ++started;
    stopper.join();
    EXPECT_EQ(d->stopVerify(kClaimer), kOk);
  }
  EXPECT_GE(started, 15u);
  ASSERT_TRUE(m_reports.waitFinal(started));
  EXPECT_TRUE(waitFor([&] { return !d->isCapturing(); }));
  EXPECT_EQ(m_reports.finalCount(), started);
}

// ---------------------------------------------------------------------------
// Verification

TEST_F(FingerWorkerTest, VerificationWithoutRecordsSendsNoVerifyCommand) {
  fingerDevice* d = start({0});
  ASSERT_NE(d, nullptr);
  hostRecord("bob", "thumb", 0);
  ASSERT_EQ(d->startVerify(kClaimer, kUser, 3, Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_DATA_NOT_FOUND);
  EXPECT_EQ(commandCount(0x32) + commandCount(0x33), 0u);
}

TEST_F(FingerWorkerTest, VerificationMatchesOnlyTheUsersFingers) {
  struct Case {
    const char* script;
    uint32_t expected;
  };
  const Case cases[] = {
      {"none finger:1", kOk},            // bob's finger, also on the device
      {"finger:0", COS_ERR_DEV_FP_COMMON_ERROR},        // slot 0 is no candidate: the module says no match
  };
  fingerDevice* d = start({0, 1});
  ASSERT_NE(d, nullptr);
  hostRecord(kUser, "thumb", 1);
  hostRecord("bob", "thumb", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    size_t before = m_reports.finalCount();
    touches(c.script);
    ASSERT_EQ(d->startVerify(kClaimer, kUser, 5, Reports::callback, finalData()), kOk);
    ASSERT_TRUE(m_reports.waitFinal(before + 1));
    EXPECT_EQ(m_reports.lastFinal(), c.expected);
    ASSERT_TRUE(waitFor([&] { return !d->isCapturing(); }));
  }
  // A module that claims a match on a slot that is not among the user's
  // fingers is not believed.
  override(0xF1, 0x00, -1, SimBytes{0x00, 0x00, 0x00, 0x5A});
  size_t before = m_reports.finalCount();
  ASSERT_EQ(d->startVerify(kClaimer, kUser, 5, Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal(before + 1));
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_FP_COMMON_ERROR);
}

// A client that starts again the moment it hears the end of the previous
// operation is served: the finished worker's stop sequence is waited for,
// not answered with "state invalid".
TEST_F(FingerWorkerTest, StartRightAfterTheFinalReportIsServed) {
  fingerDevice* d = start({0});
  ASSERT_NE(d, nullptr);
  hostRecord(kUser, "thumb", 0);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    touches("finger:0");
    const size_t before = m_reports.finalCount();
    ASSERT_EQ(d->startVerify(kClaimer, kUser, 0, Reports::callback, finalData()), kOk);
    ASSERT_TRUE(m_reports.waitFinalAtOnce(before + 1));
    EXPECT_EQ(m_reports.lastFinal(), kOk);
  }
}

TEST_F(FingerWorkerTest, VerificationGivesUpAfterTheTryCount) {
  fingerDevice* d = start({0});
  ASSERT_NE(d, nullptr);
  hostRecord(kUser, "thumb", 0);
  touches("bad partial none finger:0");
  ASSERT_EQ(d->startVerify(kClaimer, kUser, 2, Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_FP_COMMON_ERROR);
  std::vector<uint32_t> notices;
  for (const auto& e : m_reports.snapshot())
    if (e.code != COS_ERR_DEV_FP_COMMON_ERROR) notices.push_back(e.code);
  EXPECT_EQ(notices, (std::vector<uint32_t>{COS_ERR_DEV_FP_BAD_IMAGE, COS_ERR_DEV_FP_NOT_FULL_FINGER, COS_ERR_DEV_FP_NO_FINGER}));
  EXPECT_EQ(commandCount(0x33), 3u) << "the first command and two restarts";
}

// Communication failures: up to three reconnections within a pass, then one
// more pass after a reconnection.
TEST_F(FingerWorkerTest, VerificationReconnectsOnCommunicationFailures) {
  fingerDevice* d = start({0});
  ASSERT_NE(d, nullptr);
  hostRecord(kUser, "thumb", 0);

  // Two failing polls: two reconnections, then the match.
  size_t signatures = commandCount(0xB4);
  override(0xF1, 0xEA, 2);
  touches("finger:0");
  ASSERT_EQ(d->startVerify(kClaimer, kUser, 0, Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), kOk);
  EXPECT_EQ(commandCount(0xB4) - signatures, 2u);
  ASSERT_TRUE(waitFor([&] { return !d->isCapturing(); }));

  // A module that always fails: 3 reconnections and the fourth failure end
  // the pass; one reconnection and a second pass with 3 more end it all.
  signatures = commandCount(0xB4);
  override(0xF1, 0xEA, -1);
  ASSERT_EQ(d->startVerify(kClaimer, kUser, 0, Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal(2));
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_TIMEOUT);
  EXPECT_EQ(commandCount(0xB4) - signatures, 7u);
}

// A reconnection that fails leaves no connection: the verification ends with
// the connection's own code (here the module's silence) instead of going on
// over the closed connection, and later operations answer CONNECT_FAIL.
TEST_F(FingerWorkerTest, FailedReconnectionEndsTheVerificationWithTheConnectionsCode) {
  fingerDevice* d = start({0});
  ASSERT_NE(d, nullptr);
  hostRecord(kUser, "thumb", 0);
  size_t signatures = commandCount(0xB4);
  override(0xF1, 0xEA, -1);
  override(0xB4, 0xEA, -1);  // every reconnection fails at the signature
  touches("finger:0");
  ASSERT_EQ(d->startVerify(kClaimer, kUser, 0, Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_TIMEOUT);
  // One reconnection inside the pass, one before a second pass: both fail.
  EXPECT_EQ(commandCount(0xB4) - signatures, 2u);
  ASSERT_TRUE(waitFor([&] { return !d->isCapturing(); }));
  EXPECT_FALSE(d->isConnected());
  EXPECT_EQ(d->deleteFingerByName(kClaimer, kUser, "thumb"), COS_ERR_CONNECT_FAIL);
  EXPECT_EQ(hostRecords(kUser).size(), 1u) << "nothing was deleted";
}

// releaseDevice during a verification that waits for a finger: no answer
// until the verification ended; a verifyStop meanwhile is answered and ends it.
TEST_F(FingerWorkerTest, ReleaseWaitsForTheVerificationWhileStopIsAnswered) {
  fingerDevice* d = start({0});
  ASSERT_NE(d, nullptr);
  hostRecord(kUser, "thumb", 0);
  ASSERT_EQ(d->claim(kClaimer), kOk);
  ASSERT_EQ(d->startVerify(kClaimer, kUser, static_cast<uint64_t>(-1), Reports::callback, finalData()), kOk);
  ASSERT_TRUE(waitFor([&] { return commandCount(0xF1) >= 2; }));

  std::atomic<bool> released{false};
  std::atomic<uint32_t> releaseCode{0xFFFFFFFFu};
  std::thread releaser([&] {
    releaseCode = d->unclaim(kClaimer);
    released = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(released.load()) << "release answered while the verification runs";
  EXPECT_EQ(list(), std::vector<std::string>{"thumb"}) << "a list still gets through";
  EXPECT_FALSE(released.load());

  EXPECT_EQ(d->stopVerify(kClaimer), kOk);
  releaser.join();
  EXPECT_EQ(releaseCode.load(), kOk);
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_OP_CANCEL);
  EXPECT_EQ(d->claim("someone else"), kOk);
}

// ---------------------------------------------------------------------------
// Reset

TEST_F(FingerWorkerTest, ResetDeletesDeviceFingersAndHostStoreThenReportsOnce) {
  fingerDevice* d = start({0, 1, 7});
  ASSERT_NE(d, nullptr);
  hostRecord(kUser, "thumb", 0);
  hostRecord("bob", "index", 7);
  ASSERT_EQ(d->startReset(kClaimer, Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), kOk);
  ASSERT_EQ(m_reports.snapshot().size(), 1u);
  EXPECT_EQ(m_reports.snapshot()[0].id, "");
  EXPECT_TRUE(slots().empty());
  EXPECT_FALSE(std::filesystem::exists(m_root));

  // A host store with an entry that cannot be removed (a tree nested
  // deeper than the removal descends) and a symbolic link, which is
  // unlinked, never followed: the device's fingers go, and so does
  // everything else of the store, and the report says that something
  // remained, though the device's half succeeded.
  ASSERT_TRUE(waitFor([&] { return !d->isCapturing(); }));
  m_module->update([](SimFpModule& m) { m.fingers().enrollDirect(3); });
  hostRecord("bob", "index", 3);
  std::filesystem::create_directory_symlink(m_dir, m_root + "bob/link");
  std::string deep = m_root + "bob";
  for (int i = 0; i < 40; ++i) deep += "/d";
  std::filesystem::create_directories(deep);
  ASSERT_EQ(d->startReset(kClaimer, Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal(2));
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_UNKOWN);
  EXPECT_TRUE(slots().empty());
  EXPECT_FALSE(std::filesystem::exists(m_root));
  // What stayed is out of the store's view, and the link's target is whole.
  const std::string trash = m_dir + "/.storage.reset";
  EXPECT_TRUE(std::filesystem::is_directory(trash + "/1/bob/d"));
  EXPECT_FALSE(std::filesystem::exists(trash + "/1/bob/0"));
  EXPECT_FALSE(std::filesystem::exists(trash + "/1/bob/link"));
  EXPECT_TRUE(std::filesystem::exists(m_dir + "/devconf"));

  // The next reset answers for its own set alone: what the earlier one
  // left stays, and it succeeds.
  ASSERT_TRUE(waitFor([&] { return !d->isCapturing(); }));
  hostRecord("bob", "index", 3);
  ASSERT_EQ(d->startReset(kClaimer, Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal(3));
  EXPECT_EQ(m_reports.lastFinal(), kOk);
  EXPECT_FALSE(std::filesystem::exists(m_root));
  EXPECT_TRUE(std::filesystem::is_directory(trash + "/1/bob/d"));
  EXPECT_FALSE(std::filesystem::exists(trash + "/2"));
  std::filesystem::remove_all(trash);

  // Without a store, and with a module that refuses the deletion.
  ASSERT_TRUE(waitFor([&] { return !d->isCapturing(); }));
  override(0x0D, 0xE9);
  override(0x0C, 0xE9);
  ASSERT_EQ(d->startReset(kClaimer, Reports::callback, finalData()), kOk);
  ASSERT_TRUE(m_reports.waitFinal(4));
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_STORAGE_ERROR);
  EXPECT_EQ(m_reports.snapshot().size(), 4u);
}

// ---------------------------------------------------------------------------
// Destruction

// Deleting the manager (stop of the service) while a verification waits for
// a finger ends the verification with DEV_OP_CANCEL and returns.
TEST_F(FingerWorkerTest, DestroyingTheDeviceDuringACaptureEndsIt) {
  fingerDevice* d = start({0});
  ASSERT_NE(d, nullptr);
  hostRecord(kUser, "thumb", 0);
  ASSERT_EQ(d->startVerify(kClaimer, kUser, static_cast<uint64_t>(-1), Reports::callback, finalData()), kOk);
  ASSERT_TRUE(waitFor([&] { return commandCount(0xF1) >= 2; }));

  // A helper thread holds the device and waits to delete a finger.
  std::shared_ptr<fingerDevice> held = m_device;
  std::atomic<bool> deleted{false};
  std::atomic<uint32_t> deletion{kOk};
  std::thread helper([&] {
    deletion = held->deleteFingerByName(kClaimer, kUser, "thumb");
    deleted = true;
  });
  m_device.reset();
  uint64_t before = CommUtil_GetMonotonicMs();
  m_manager.reset();
  uint64_t took = CommUtil_GetMonotonicMs() - before;
  EXPECT_LT(took, 10000u);
  ASSERT_TRUE(m_reports.waitFinal());
  EXPECT_EQ(m_reports.lastFinal(), COS_ERR_DEV_OP_CANCEL);
  helper.join();
  EXPECT_TRUE(deleted.load());
  // It ran on the shut-down device: the closed connection's code.
  EXPECT_EQ(deletion.load(), COS_ERR_CONNECT_FAIL);
  EXPECT_EQ(held->startVerify(kClaimer, kUser, 0, nullptr, nullptr), COS_ERR_DEV_STATE_INVALID);
  EXPECT_EQ(held->connect(0), COS_ERR_CONNECT_FAIL);
  held.reset();
  // The manager finds the device again afterwards.
  m_manager = std::make_unique<deviceManager>(m_config.get(), m_root.c_str());
  EXPECT_EQ(m_manager->getDevice(&m_device), kOk);
}

}  // namespace

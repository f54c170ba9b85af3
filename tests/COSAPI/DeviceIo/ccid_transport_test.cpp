// The CCID reader transport through unmodified libusb, against a simulated
// reader and card on an umockdev testbed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BaseAPIEx_CCIDKey.h"
#include "CmdSet_UKey.h"
#include "COSCommon.h"
#include "CommUtil_Time.h"
#include "DeviceIo.h"
#include "DeviceIo_CCID.h"
#include "SimCcidUsbDevice.h"
#include "SimUsbTestbed.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Splits a list of NUL-terminated strings that ends at an empty string or after length bytes,
// whichever comes first. Each step moves past the string and its NUL.
std::vector<std::string> splitList(const char* list, uint32_t length) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < length && list[i] != '\0';) {
    out.emplace_back(list + i);
    i += static_cast<uint32_t>(out.back().size()) + 1;
  }
  return out;
}

// Enumerates with a full-size buffer and checks the reported count against the number of strings
// actually found.
std::vector<std::string> enumerate(uint32_t (*enumerator)(void*, char*, uint32_t*, uint32_t*)) {
  std::vector<char> list(DEVIO_ENUM_BUFFER_SIZE);
  uint32_t length = static_cast<uint32_t>(list.size()), count = 0;
  EXPECT_EQ(enumerator(nullptr, list.data(), &length, &count), DEVIO_OK);
  auto paths = splitList(list.data(), length);
  EXPECT_EQ(paths.size(), count);
  return paths;
}

/* Ids of this process's threads, less GLib's own helpers ("gmain", "gdbus",
 * "pool-*"), which the emulated device layer starts whenever it needs them. */
std::set<std::string> threadIds() {
  // Thread ids come from /proc/self/task, skipping "." and "..". The comm text keeps its trailing
  // newline, hence the "\n" in the exact names, while "pool-" is matched as a prefix. A thread
  // whose comm cannot be read is kept.
  std::set<std::string> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
      char name[32] = {};
      if (FILE* f = std::fopen(path.c_str(), "r")) {
        if (std::fgets(name, sizeof name, f) == nullptr) name[0] = '\0';
        std::fclose(f);
      }
      std::string comm(name);
      if (comm == "gmain\n" || comm == "gdbus\n" || comm.rfind("pool-", 0) == 0) continue;
      ids.insert(e->d_name);
    }
    closedir(d);
  }
  return ids;
}

/* The threads that run now and did not run at `before`. */
std::vector<std::string> newThreads(const std::set<std::string>& before) {
  std::vector<std::string> added;
  for (const std::string& id : threadIds())
    if (before.count(id) == 0) added.push_back(id);
  return added;
}

/* Standard output redirected into a pipe for the life of the object. */
class StdoutTap {
 public:
  // Flushing first sends anything already buffered to the real output before the switch. The saved
  // descriptor lets the destructor restore it, and the nonblocking pipe lets drain stop when
  // nothing is left instead of blocking.
  StdoutTap() {
    std::fflush(stdout);
    if (pipe2(m_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    m_saved = dup(STDOUT_FILENO);
    dup2(m_pipe[1], STDOUT_FILENO);
  }
  ~StdoutTap() {
    // This flush comes before switching back, so text still buffered lands in the pipe and not on
    // the real output.
    std::fflush(stdout);
    if (m_saved >= 0) {
      dup2(m_saved, STDOUT_FILENO);
      close(m_saved);
    }
    close(m_pipe[0]);
    close(m_pipe[1]);
  }
  /* Everything printed so far, after waiting up to ms for `wanted` to appear. */
  std::string waitFor(const std::string& wanted, int ms) {
    // Each pass polls for at most the time remaining, then drains what arrived. The final drain
    // picks up anything written between the last poll and the return.
    Deadline deadline(static_cast<uint64_t>(ms));
    while (m_text.find(wanted) == std::string::npos && !deadline.expired()) {
      pollfd p{m_pipe[0], POLLIN, 0};
      poll(&p, 1, static_cast<int>(deadline.remainingMs()));
      drain();
    }
    drain();
    return m_text;
  }

 private:
  // On the nonblocking pipe, read stops returning data once it is empty, which ends the loop.
  void drain() {
    char buf[256];
    ssize_t n;
    while ((n = read(m_pipe[0], buf, sizeof buf)) > 0) m_text.append(buf, static_cast<size_t>(n));
  }
  int m_pipe[2] = {-1, -1};
  int m_saved = -1;
  std::string m_text;
};

class CcidTransport : public ::testing::Test {
 protected:
  // Without the umockdev wrapper the test is skipped, not failed. Each test gets a fresh testbed.
  void SetUp() override {
    if (!SimUsbTestbed::available()) GTEST_SKIP() << "needs umockdev-wrapper";
    m_bed = std::make_unique<SimUsbTestbed>();
  }
  // Handles still open are disconnected first, while their devices and the testbed still exist.
  // The devices then go before the testbed they were added to.
  void TearDown() override {
    for (void* h : m_handles) CCID_DisConnect_Ex(h, nullptr);
    m_devices.clear();
    m_bed.reset();
  }

  // Each device lives in m_devices until TearDown, so the returned pointer stays valid for the
  // whole test.
  SimCcidUsbDevice* add(SimCcidLayout layout) {
    m_devices.push_back(std::make_unique<SimCcidUsbDevice>(m_bed->testbed(), std::move(layout)));
    EXPECT_TRUE(m_devices.back()->ok()) << m_devices.back()->error();
    return m_devices.back().get();
  }
  SimCcidUsbDevice* addReader() { return add(SimCcidLayout{}); }

  // Successful handles are recorded so that TearDown can close any the test leaves open.
  void* connect(const std::string& path) {
    void* h = nullptr;
    EXPECT_EQ(CCID_Connect_Ex(path.c_str(), nullptr, &h), DEVIO_OK) << path;
    if (h) m_handles.push_back(h);
    return h;
  }
  // The handle is dropped from the list before closing, so TearDown never disconnects it a second
  // time.
  uint32_t disconnect(void* h) {
    std::erase(m_handles, h);
    return CCID_DisConnect_Ex(h, nullptr);
  }

  std::unique_ptr<SimUsbTestbed> m_bed;
  std::vector<std::unique_ptr<SimCcidUsbDevice>> m_devices;
  std::vector<void*> m_handles;
};

// Only interfaces of USB class 0x0B are listed, as bus, address, interface number and the
// interface string, which may be empty. The vendor-class device adds nothing. The device with vid
// 0x0925 and pid 0x9026 appears only in the loader list, and the one with vid 0x1234 appears in
// neither.
TEST_F(CcidTransport, EveryReaderInterfaceIsListedWithItsString) {
  SimCcidLayout two;
  two.interfaces = {{0, 0x0B, "CCID Slot A", true}, {1, 0x0B, "", false}, {2, 0xFF, "Vendor", false}};
  add(two);
  SimCcidLayout vendorOnly;  // the reader's identifiers, but no smart-card interface
  vendorOnly.address = 6;
  vendorOnly.interfaces = {{0, 0xFF, "Vendor", false}};
  add(vendorOnly);
  SimCcidLayout loader;
  loader.vid = 0x0925;
  loader.pid = 0x9026;
  loader.address = 7;
  add(loader);
  SimCcidLayout stranger;
  stranger.vid = 0x1234;
  stranger.address = 8;
  add(stranger);

  EXPECT_EQ(enumerate(CCID_EnumDevice_Ex), (std::vector<std::string>{"0002:0005:00:CCID Slot A", "0002:0005:01:"}));
  EXPECT_EQ(enumerate(CCID_EnumDevice_THMLoader_Ex), (std::vector<std::string>{"0002:0007:00:Sim Reader 0"}));

  // Size query and a list one byte short.
  uint32_t length = 0, count = 0;
  ASSERT_EQ(CCID_EnumDevice_Ex(nullptr, nullptr, &length, &count), DEVIO_OK);
  EXPECT_EQ(count, 2u);
  // Each path counts with its NUL, plus one final NUL: 25 + 14 + 1 = 40 bytes.
  EXPECT_EQ(length, sizeof("0002:0005:00:CCID Slot A") + sizeof("0002:0005:01:") + 1);
  std::vector<char> small(length - 1);
  uint32_t smallLength = length - 1;
  // A buffer one byte short is refused, and the needed 40 comes back in smallLength.
  EXPECT_EQ(CCID_EnumDevice_Ex(nullptr, small.data(), &smallLength, &count), DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(smallLength, length);

  // The dispatch lists the same paths under their types.
  _DEV_ENUM_ELEMENT records[8];
  uint32_t n = 8;
  // The dispatch gives the reader paths under type 13 and the loader path under type 52, and
  // nothing for the other two devices.
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &n), DEVIO_OK);
  std::vector<std::pair<uint32_t, std::string>> listed;
  for (uint32_t i = 0; i < n; ++i) listed.emplace_back(static_cast<uint32_t>(records[i].devType), records[i].path);
  EXPECT_EQ(listed, (std::vector<std::pair<uint32_t, std::string>>{{13, "0002:0005:00:CCID Slot A"},
                                                                   {13, "0002:0005:01:"},
                                                                   {52, "0002:0007:00:Sim Reader 0"}}));
}

// Connect compares the path only up to its third ':', so any text after it is accepted, while a
// path with two colons matches nothing.
TEST_F(CcidTransport, ConnectMatchesUpToTheThirdColonOnly) {
  SimCcidLayout two;
  two.interfaces = {{0, 0x0B, "First", true}, {1, 0x0B, "Second", true}};
  SimCcidUsbDevice* dev = add(two);

  struct Case {
    const char* path;
    uint32_t code;
  };
  const Case cases[] = {
      {"0002:0005:00", DEVIO_ERR_UNKOWN},            // two ':' never match
      {"0002:0005:02:", DEVIO_ERR_UNKOWN},           // no such interface
      {"0002:0009:00:First", DEVIO_ERR_UNKOWN},      // no such device
      {"", DEVIO_ERR_ARGUMENTBAD},
  };
  for (const Case& c : cases) {
    // The handle starts non-null so that each failure can be seen to clear it.
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(CCID_Connect_Ex(c.path, nullptr, &h), c.code) << c.path;
    EXPECT_EQ(h, nullptr) << c.path;
  }
  void* h = nullptr;
  EXPECT_EQ(CCID_Connect_Ex(nullptr, nullptr, &h), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(CCID_Connect_Ex("0002:0005:01:", nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);

  // Another text after the third ':' still reaches interface 1, whose own
  // endpoints carry the exchange.
  void* second = connect("0002:0005:01:some other text");
  ASSERT_NE(second, nullptr);
  // Connecting resets the USB device and claims the interface, each at least once.
  EXPECT_GE(dev->resets(), 1u);
  EXPECT_GE(dev->claims(), 1u);
  uint8_t atr[64];
  uint32_t atrLength = sizeof atr;
  ASSERT_EQ(CCID_Reset_Ex(second, nullptr, atr, &atrLength), DEVIO_OK);
  // The power-on went only to the interface-1 reader, and 0x04 is the only endpoint written.
  EXPECT_EQ(dev->reader(1).requests().size(), 1u);
  EXPECT_TRUE(dev->reader(0).requests().empty());
  EXPECT_EQ(dev->outEndpoints(), (std::vector<uint8_t>{0x04}));
}

TEST_F(CcidTransport, ResetPowersTheCardOnUnderTheSizeQuery) {
  SimCcidUsbDevice* dev = addReader();
  const Bytes atr{0x3B, 0x02, 0x14, 0x50};
  dev->reader().setAtr(atr);
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);

  uint32_t length = 0;
  // With a null buffer, only the ATR length, 4, comes back.
  EXPECT_EQ(CCID_Reset_Ex(h, nullptr, nullptr, &length), DEVIO_OK);
  EXPECT_EQ(length, atr.size());
  uint8_t buffer[16] = {};
  length = 3;
  // 3 bytes are too few for the 4-byte ATR; the needed length is still returned.
  EXPECT_EQ(CCID_Reset_Ex(h, nullptr, buffer, &length), DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, atr.size());
  length = sizeof buffer;
  EXPECT_EQ(CCID_Reset_Ex(h, nullptr, buffer, &length), DEVIO_OK);
  EXPECT_EQ(Bytes(buffer, buffer + length), atr);
  EXPECT_EQ(CCID_Reset_Ex(h, nullptr, buffer, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(CCID_Reset_Ex(nullptr, nullptr, buffer, &length), DEVIO_ERR_ARGUMENTBAD);

  // Three calls reached the reader: the size query, the short buffer and the full buffer. Each
  // sent a power-on (0x62), so even a size query powers the card. The calls with a null length or
  // a null handle sent nothing. The sequence numbers run 0, 1, 2.
  auto requests = dev->reader().requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].type, 0x62);
    EXPECT_EQ(requests[i].slot, 0);
    EXPECT_EQ(requests[i].sequence, i) << "sequence numbers count from 0 after connect";
    EXPECT_EQ(requests[i].tail, (Bytes{0, 0, 0}));
    EXPECT_TRUE(requests[i].data.empty());
  }

  // Without a card the reader fails the power-on.
  dev->removeCard();
  EXPECT_EQ(CCID_Reset_Ex(h, nullptr, buffer, &length), DEVIO_ERR_DEV_COMMAND_FAIL);
}

TEST_F(CcidTransport, ExchangeCarriesTheApduAndReturnsTheAnswer) {
  SimCcidUsbDevice* dev = addReader();
  // The simulated card answers with the APDU reversed followed by 90 00, so the 7-byte APDU gets 9
  // bytes back.
  dev->reader().setCard([](const Bytes& apdu) {
    Bytes answer(apdu.rbegin(), apdu.rend());  // the APDU reversed, then 90 00
    answer.insert(answer.end(), {0x90, 0x00});
    return answer;
  });
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  uint32_t length = 0;
  // Powering the card first uses sequence 0, so the exchange below carries sequence 1.
  ASSERT_EQ(CCID_Reset_Ex(h, nullptr, nullptr, &length), DEVIO_OK);

  const Bytes apdu{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
  uint8_t reply[64];
  length = sizeof reply;
  ASSERT_EQ(CCID_SendCmd_Ex(h, nullptr, apdu.data(), static_cast<uint32_t>(apdu.size()), reply, &length), DEVIO_OK);
  EXPECT_EQ(Bytes(reply, reply + length), (Bytes{0x00, 0x3F, 0x02, 0x00, 0x04, 0xA4, 0x00, 0x90, 0x00}));
  auto requests = dev->reader().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].type, 0x6F);
  EXPECT_EQ(requests[1].sequence, 1);
  EXPECT_EQ(requests[1].data, apdu);

  // A reply buffer too small: the needed length comes back.
  length = 4;
  EXPECT_EQ(CCID_SendCmd_Ex(h, nullptr, apdu.data(), static_cast<uint32_t>(apdu.size()), reply, &length),
            DEVIO_ERR_BUFFER_TOO_SMALL);
  // 9 bytes are needed: the 7 echoed bytes plus the 2 status bytes.
  EXPECT_EQ(length, 9u);

  // Refused before anything is sent.
  size_t sent = dev->reader().requests().size();
  // A context command of 2 is refused, as are a null APDU, reply, length or handle. The reader's
  // request count must not change across any of these.
  _deviceContext special{};
  special.command = 2;
  length = sizeof reply;
  EXPECT_EQ(CCID_SendCmd_Ex(h, &special, apdu.data(), 7, reply, &length), DEVIO_ERR_CALL_NOT_SUPPORTED);
  EXPECT_EQ(CCID_SendCmd_Ex(h, nullptr, nullptr, 7, reply, &length), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(CCID_SendCmd_Ex(h, nullptr, apdu.data(), 7, nullptr, &length), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(CCID_SendCmd_Ex(h, nullptr, apdu.data(), 7, reply, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(CCID_SendCmd_Ex(nullptr, nullptr, apdu.data(), 7, reply, &length), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(dev->reader().requests().size(), sent);
}

TEST_F(CcidTransport, TimeExtensionsAreWaitedOutWithinTheDeadline) {
  SimCcidUsbDevice* dev = addReader();
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  uint32_t length = 0;
  ASSERT_EQ(CCID_Reset_Ex(h, nullptr, nullptr, &length), DEVIO_OK);

  // The reader sends three time extensions and then answers 300 ms late. The exchange waits them
  // out within the 5000 ms the context gives it with timeoutValid set.
  dev->reader().setTimeExtensions(3);
  dev->reader().setAnswerDelay(300);
  _deviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = 5000;
  const Bytes apdu{0x80, 0xCA, 0x00, 0x00, 0x00};
  uint8_t reply[16];
  length = sizeof reply;
  EXPECT_EQ(CCID_SendCmd_Ex(h, &ctx, apdu.data(), 5, reply, &length), DEVIO_OK);
  EXPECT_EQ(Bytes(reply, reply + length), (Bytes{0x90, 0x00}));

  // The same reader, slower than the exchange's one deadline.
  dev->reader().setAnswerDelay(1500);
  // With a 400 ms bound and an answer 1500 ms away, the call must return TIMEOUT. Finishing in
  // under 1400 ms shows it did not wait for the answer.
  ctx.timeout = 400;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CCID_SendCmd_Ex(h, &ctx, apdu.data(), 5, reply, &length), DEVIO_ERR_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

TEST_F(CcidTransport, FailedAndMalformedRepliesGiveTheirCodes) {
  SimCcidUsbDevice* dev = addReader();
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  uint32_t length = 0;
  ASSERT_EQ(CCID_Reset_Ex(h, nullptr, nullptr, &length), DEVIO_OK);
  const Bytes apdu{0x00, 0x84, 0x00, 0x00, 0x08};
  uint8_t reply[16];
  // Each exchange has its own bound: a transport that waited for bytes the
  // length field promises fails here, not at the test's time-out.
  _deviceContext bounded{};
  bounded.timeoutValid = 1;
  bounded.timeout = 5000;

  // bError 0xFE on the next reply fails the command.
  dev->reader().failNext(0xFE);
  length = sizeof reply;
  EXPECT_EQ(CCID_SendCmd_Ex(h, &bounded, apdu.data(), 5, reply, &length), DEVIO_ERR_DEV_COMMAND_FAIL);

  // The next reply's length field claims one byte more than the reply carries, like the codec's
  // "claims one more" case.
  dev->reader().overstateNextLength(1);
  length = sizeof reply;
  EXPECT_EQ(CCID_SendCmd_Ex(h, &bounded, apdu.data(), 5, reply, &length), DEVIO_ERR_RECEIVE_DATA_INVALID);

  // The connection is still good afterwards.
  length = sizeof reply;
  EXPECT_EQ(CCID_SendCmd_Ex(h, &bounded, apdu.data(), 5, reply, &length), DEVIO_OK);
}

TEST_F(CcidTransport, FailedWriteIsRepeatedOnce) {
  SimCcidUsbDevice* dev = addReader();
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  uint32_t length = 0;
  ASSERT_EQ(CCID_Reset_Ex(h, nullptr, nullptr, &length), DEVIO_OK);
  const Bytes apdu{0x00, 0x84, 0x00, 0x00, 0x08};
  uint8_t reply[16];

  // (libusb answers the claim of an interface it holds without asking the
  // kernel, so the claim itself does not show here.)
  dev->failNextWrites(1);
  length = sizeof reply;
  EXPECT_EQ(CCID_SendCmd_Ex(h, nullptr, apdu.data(), 5, reply, &length), DEVIO_OK);
  EXPECT_EQ(dev->reader().apdus().size(), 1u);

  dev->failNextWrites(2);
  length = sizeof reply;
  EXPECT_EQ(CCID_SendCmd_Ex(h, nullptr, apdu.data(), 5, reply, &length), DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(dev->reader().apdus().size(), 1u);
}

TEST_F(CcidTransport, DisconnectPowersTheCardOffAndReleasesTheInterface) {
  SimCcidUsbDevice* dev = addReader();
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  uint32_t length = 0;
  ASSERT_EQ(CCID_Reset_Ex(h, nullptr, nullptr, &length), DEVIO_OK);
  ASSERT_TRUE(dev->reader().powered());

  // Disconnect sends a power-off (0x63) as its last request and releases the interface exactly
  // once.
  EXPECT_EQ(disconnect(h), DEVIO_OK);
  EXPECT_FALSE(dev->reader().powered());
  auto requests = dev->reader().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().type, 0x63);
  EXPECT_EQ(dev->releases(), 1u);
  EXPECT_EQ(CCID_DisConnect_Ex(nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
}

// A kernel driver detached at connect is attached again at disconnect only
// when the interface could be released.
TEST_F(CcidTransport, KernelDriverIsAttachedAgainOnlyAfterARelease) {
  // Each case uses a fresh device at its own address, 5 and then 6, with a kernel driver bound.
  // Connect must detach the driver once and claim the interface once.
  const struct {
    const char* what;
    bool releaseFails;
    unsigned attachRequests;
  } cases[] = {{"released", false, 1}, {"release refused", true, 0}};
  uint8_t address = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimCcidLayout layout;
    layout.address = address++;
    SimCcidUsbDevice* dev = add(layout);
    dev->bindKernelDriver();
    void* h = connect(dev->path());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(dev->driverDetaches(), 1u);
    EXPECT_FALSE(dev->driverBound());
    EXPECT_EQ(dev->claims(), 1u);

    // A refused release leaves the driver detached and makes no attach request, yet disconnect
    // still returns DEVIO_OK.
    dev->failReleases(c.releaseFails);
    EXPECT_EQ(disconnect(h), DEVIO_OK);
    EXPECT_EQ(dev->driverAttachRequests(), c.attachRequests);
    EXPECT_EQ(dev->driverBound(), !c.releaseFails);
  }
}

TEST_F(CcidTransport, SlotThreadReportsChangesAndEndsWithTheConnection) {
  SimCcidUsbDevice* dev = addReader();
  // The threads running before connect, so that any thread left after disconnect can be told
  // apart.
  std::set<std::string> before = threadIds();
  void* h = nullptr;
  std::string afterRemoval;
  std::string afterInsertion;
  {
    // The test framework reports failures on standard output too: nothing is
    // checked while the tap holds it, or a failure's text would vanish.
    StdoutTap tap;
    h = connect(dev->path());
    if (h != nullptr) {
      dev->removeCard();
      afterRemoval = tap.waitFor("slot 0 disconnected\n", 3000);
      dev->insertCard();
      afterInsertion = tap.waitFor("slot 0 connected\n", 3000);
    }
  }
  // Checked only after the tap is gone, so any failure text reaches the real output.
  ASSERT_NE(h, nullptr);
  EXPECT_NE(afterRemoval.find("slot 0 disconnected\n"), std::string::npos) << afterRemoval;
  // waitFor returns everything printed since the tap opened, so this is the whole output: one line
  // per change and nothing else.
  EXPECT_EQ(afterInsertion, "slot 0 disconnected\nslot 0 connected\n");

  EXPECT_EQ(disconnect(h), DEVIO_OK);
  EXPECT_TRUE(newThreads(before).empty()) << "the slot thread outlives the connection";
  unsigned reads = dev->interruptReads();
  EXPECT_GT(reads, 0u);
  // After a 200 ms pause the read count must be unchanged with none pending, so no read on the
  // interrupt endpoint outlived the connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(dev->interruptReads(), reads) << "the endpoint is still being read";
  EXPECT_EQ(dev->pendingInterruptReads(), 0u);
}

TEST_F(CcidTransport, SlotThreadEndsByItselfWhenTheEndpointFails) {
  SimCcidUsbDevice* dev = addReader();
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  // Waits up to 3 s for the first interrupt read, so the thread is known to be reading before
  // reads are made to fail.
  Deadline started(3000);
  while (dev->interruptReads() == 0 && !started.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(dev->interruptReads(), 0u);

  dev->failInterruptReads(true);
  // The first 200 ms lets the thread meet the failure; the count must then hold still over the
  // next 200 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  unsigned reads = dev->interruptReads();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(dev->interruptReads(), reads) << "the thread goes on reading a failed endpoint";

  // Exchanges go on without it, and the disconnect only collects it.
  uint32_t length = 0;
  EXPECT_EQ(CCID_Reset_Ex(h, nullptr, nullptr, &length), DEVIO_OK);
  EXPECT_EQ(disconnect(h), DEVIO_OK);
}

// This interface's last layout field is false. No interrupt read happens within 150 ms, and reset
// and disconnect still work.
TEST_F(CcidTransport, NoInterruptEndpointNoThread) {
  SimCcidLayout layout;
  layout.interfaces = {{0, 0x0B, "Plain", false}};
  SimCcidUsbDevice* dev = add(layout);
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(dev->interruptReads(), 0u);
  uint32_t length = 0;
  EXPECT_EQ(CCID_Reset_Ex(h, nullptr, nullptr, &length), DEVIO_OK);
  EXPECT_EQ(disconnect(h), DEVIO_OK);
}

// The CCID key link on the real transport: a GET RESPONSE chain through the
// dispatch, the reader and the card.
TEST_F(CcidTransport, KeyLinkGathersAChainedAnswerThroughTheReader) {
  // The 287 data bytes split as 255 + 32. READ BINARY (B0) gets 61 FF. GET RESPONSE (C0) with Le
  // FF returns 255 bytes and 61 20, which announces 32 more. GET RESPONSE with Le 20 returns the
  // last 32 and 90 00. The link must follow this chain and join the pieces.
  SimCcidUsbDevice* dev = addReader();
  Bytes data(287);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  dev->reader().setCard([&data](const Bytes& apdu) {
    if (apdu.size() >= 5 && apdu[1] == 0xC0 && apdu[4] == 0xFF) {
      Bytes a(data.begin(), data.begin() + 255);
      a.insert(a.end(), {0x61, 0x20});
      return a;
    }
    if (apdu.size() >= 5 && apdu[1] == 0xC0 && apdu[4] == 0x20) {
      Bytes a(data.begin() + 255, data.end());
      a.insert(a.end(), {0x90, 0x00});
      return a;
    }
    return Bytes{0x61, 0xFF};
  });

  _DEV_ENUM_ELEMENT record{};
  record.devType = static_cast<_DEV_DEVTYPE>(13);
  // strncpy stops one byte short of the field, and the value-initialized record keeps that last
  // byte zero, so the path stays terminated.
  std::strncpy(record.path, dev->path().c_str(), sizeof record.path - 1);
  void* handle = nullptr;
  // Type 13, the type the dispatch lists reader paths under, sends the connect to the CCID reader
  // transport.
  ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DEVIO_OK);

  BaseAPIEx_CCIDKey link;
  uint32_t atrLength = 0;
  // With a null ATR buffer only the length comes back, and as a size query it still powers the
  // card for what follows.
  EXPECT_EQ(link.resetReader(handle, nullptr, nullptr, &atrLength), COS_OK);
  EXPECT_GT(atrLength, 0u);

  ProtocalParam_CCIDKey params;
  CmdSet_UKey request, reply;
  // The command goes out as the five bytes 00 B0 00 00 00, as the APDU list below shows.
  request.compose(0x00, 0xB0, 0x00, 0x00, 0);
  ASSERT_EQ(reply.resetInData(), COS_OK);
  EXPECT_EQ(link.sendCommand(handle, nullptr, nullptr, nullptr, &params, &request, &reply), COS_OK);
  EXPECT_EQ(reply.m_status, 0x9000);
  // The three answers' data arrive as one 287-byte block, with the final 90 00 as the status.
  EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_length), data);
  EXPECT_EQ(dev->reader().apdus(),
            (std::vector<Bytes>{{0x00, 0xB0, 0x00, 0x00, 0x00}, {0x00, 0xC0, 0x00, 0x00, 0xFF},
                                {0x00, 0xC0, 0x00, 0x00, 0x20}}));
  EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIO_OK);
}

}  // namespace

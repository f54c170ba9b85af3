// Mass storage over SCSI generic, against emulated SCSI disks: the sysfs scan,
// the choice of the device node, the SG_IO requests and their failures, and
// the module link on top.
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_VeltorModule.h"
#include "CmdSet_SModule.h"
#include "COSCommon.h"
#include "DeviceIo.h"
#include "MassStorage.h"
#include "SimFpModule.h"
#include "SimScsiDisk.h"
#include "SimVendorScsi.h"
#include "TestWireData.h"

namespace {

// The emulated sysfs tree and device nodes exist only under umockdev's preload library, so SetUp
// stops at once without it.
bool underWrapper() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload");
}

// Reads NUL-terminated paths until an empty entry or until length is reached, the layout the scan
// fills in; "/dev/sda\0\0" yields one path.
std::vector<std::string> splitList(const char* list, uint32_t length) {
  std::vector<std::string> out;
  uint32_t at = 0;
  while (at < length && list[at] != '\0') {
    out.emplace_back(list + at);
    at += static_cast<uint32_t>(out.back().size()) + 1;
  }
  return out;
}

// Builds a 17-byte block: the length byte 16 and 16 command bytes, which go out as the SCSI
// command block. 0x01 is the write subcode the disk sees.
std::vector<uint8_t> writeBlock() {
  std::vector<uint8_t> b = {16, 0xEF, 0x01};
  b.resize(17, 0);
  return b;
}
// Read counterpart of writeBlock, with subcode 0x02.
std::vector<uint8_t> readBlock() {
  std::vector<uint8_t> b = {16, 0xEF, 0x02};
  b.resize(17, 0);
  return b;
}
const std::vector<uint8_t> kA1Frame = wireData("module/a1_frame");

class MassStorageSg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(underWrapper()) << "run under umockdev-wrapper";
    m_bed = umockdev_testbed_new();
  }
  void TearDown() override {
    // The handle is closed while the emulated node it opened still exists, and the disks are
    // destroyed before their testbed.
    if (m_handle) MassStorage_DisConnect_Ex(m_handle, nullptr);
    m_disks.clear();
    g_object_unref(m_bed);
  }

  // unique_ptr keeps the returned pointers valid as more disks are added. A failed emulation is
  // reported, but the test is not stopped.
  SimScsiDisk* addDisk(const SimScsiDiskLayout& layout) {
    m_disks.push_back(std::make_unique<SimScsiDisk>(m_bed, layout, &m_scsi));
    EXPECT_TRUE(m_disks.back()->ok()) << m_disks.back()->error();
    return m_disks.back().get();
  }

  // host, target and lun give the SCSI address the scan sorts by. vendor is the string the filters
  // compare, type is the SCSI peripheral type, and blockName with minor name the block node made
  // for the disk.
  static SimScsiDiskLayout disk(unsigned host, unsigned target, unsigned lun, const char* vendor, int type,
                                const char* blockName, unsigned minor) {
    SimScsiDiskLayout l;
    l.host = host;
    l.target = target;
    l.lun = lun;
    l.vendor = vendor;
    l.type = type;
    l.blockName = blockName;
    l.blockMinor = minor;
    return l;
  }

  // The 4096-byte buffer is prefilled with 'x' so that splitting stops only at NULs the scan
  // wrote. The number of parsed paths must equal the count the scan reports.
  std::vector<std::string> scan(MASSSTORAGE_FILTER_FUNC filter, uint32_t* lengthOut = nullptr) {
    std::vector<char> list(4096, 'x');
    uint32_t length = static_cast<uint32_t>(list.size()), count = 0;
    EXPECT_EQ(MassStorage_Inner_ScanDevice(filter, MASSSTORAGE_SCSI_DEVICES_DIR, nullptr, list.data(), &length,
                                           &count),
              DEVIO_OK);
    auto paths = splitList(list.data(), length);
    EXPECT_EQ(paths.size(), count);
    if (lengthOut) *lengthOut = length;
    return paths;
  }

  // ASSERT inside a void helper only returns from that helper, so a failed connect leaves m_handle
  // null and the test carries on.
  void connect(const std::string& node) { ASSERT_EQ(MassStorage_Connect_Ex(node.c_str(), nullptr, &m_handle), DEVIO_OK); }

  // reply and replyLength may be null, because writes on this path need no reply buffer.
  uint32_t send(const _deviceContext* ctx, const std::vector<uint8_t>& command, uint8_t* reply = nullptr,
                uint32_t* replyLength = nullptr) {
    return MassStorage_SendCmd_Ex(m_handle, ctx, command.data(), static_cast<uint32_t>(command.size()), reply,
                                  replyLength);
  }

  UMockdevTestbed* m_bed = nullptr;
  SimFpModule m_module;
  SimVendorScsi m_scsi{&m_module};
  std::vector<std::unique_ptr<SimScsiDisk>> m_disks;
  void* m_handle = nullptr;
};

// The Common filter keeps vendor KRVN with types 0 and 5, and also the Generic disk. It leaves out
// the tape, the vendor that merely begins with KRVN, and Plover. The order follows host, target
// and lun as numbers, so host 10 comes after host 2.
TEST_F(MassStorageSg, ScanKeepsKnownVendorsOfDiskTypesInNumericOrder) {
  addDisk(disk(10, 0, 0, "KRVN    ", 0, "sdc", 32));
  addDisk(disk(2, 0, 0, "KRVN    ", 5, "sdb", 16));
  addDisk(disk(2, 1, 0, "KRVN    ", 1, "sdd", 48));  // a tape: not listed
  addDisk(disk(3, 0, 0, "KRVNX   ", 0, "sde", 64));  // another vendor that begins alike
  addDisk(disk(2, 0, 1, "Generic ", 0, "sdf", 80));
  addDisk(disk(4, 0, 0, "Plover  ", 0, "sdg", 96));

  uint32_t length = 0;
  EXPECT_EQ(scan(MassStorage_Inner_IsValidDevice_Common, &length),
            (std::vector<std::string>{"/dev/sdb", "/dev/sdf", "/dev/sdc"}));
  // Each path such as /dev/sdb is 8 characters plus its NUL, so 9 bytes; three paths make 27, and
  // the closing NUL makes 28.
  EXPECT_EQ(length, 3u * 9u + 1u);
  // TFCard drops the Generic disk, and the Plover filter lists only its own vendor.
  EXPECT_EQ(scan(MassStorage_Inner_IsValidDevice_TFCard), (std::vector<std::string>{"/dev/sdb", "/dev/sdc"}));
  EXPECT_EQ(scan(MassStorage_Inner_IsValidDevice_Plover), (std::vector<std::string>{"/dev/sdg"}));

  // Size query, and a list one byte short of the need.
  uint32_t need = 0, count = 0;
  // A null list asks only for the size needed. A list one byte short fails, but still reports the
  // 28 bytes needed and the count.
  EXPECT_EQ(MassStorage_EnumDevice_Common(nullptr, nullptr, &need, &count), DEVIO_OK);
  EXPECT_EQ(need, 28u);
  EXPECT_EQ(count, 3u);
  std::vector<char> small(27);
  uint32_t capacity = 27;
  EXPECT_EQ(MassStorage_EnumDevice_Common(nullptr, small.data(), &capacity, &count), DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(capacity, 28u);
  EXPECT_EQ(count, 3u);
}

TEST_F(MassStorageSg, ScanWithoutMatchesGivesOneNul) {
  addDisk(disk(2, 0, 0, "Other   ", 0, "sdb", 16));
  char list[8];
  std::memset(list, 'x', sizeof list);
  uint32_t length = sizeof list, count = 7;
  // With no match the list is a lone NUL of length 1, and count is reset from 7 to 0.
  EXPECT_EQ(MassStorage_EnumDevice_TFCard(nullptr, list, &length, &count), DEVIO_OK);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list[0], '\0');
  // A null length pointer and an empty sysfs directory are both refused as bad arguments.
  EXPECT_EQ(MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_TFCard, nullptr, list, nullptr, &count),
            DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(MassStorage_Inner_ScanDevice(MassStorage_Inner_IsValidDevice_TFCard, "", nullptr, list, &length, &count),
            DEVIO_ERR_ARGUMENTBAD);
}

// Adds two disks, each with a block node and a generic node; the second lists its generic node
// first. Each still resolves to its block node, and hosts 2 and 3 put sda before sdb. KRVN without
// padding is accepted like the padded form.
TEST_F(MassStorageSg, BlockNodeIsPreferredToTheGenericOneWhicheverIsListedFirst) {
  for (bool genericFirst : {false, true}) {
    SimScsiDiskLayout l = disk(2, 0, 0, "KRVN", 0, "sda", 0);
    l.generic = true;
    l.genericFirst = genericFirst;
    l.host = genericFirst ? 3 : 2;
    l.blockName = genericFirst ? "sdb" : "sda";
    l.blockMinor = genericFirst ? 16 : 0;
    l.genericName = genericFirst ? "sg2" : "sg1";
    l.genericMinor = genericFirst ? 2 : 1;
    addDisk(l);
  }
  EXPECT_EQ(scan(MassStorage_Inner_IsValidDevice_TFCard), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
}

TEST_F(MassStorageSg, GenericOnlyDeviceResolvesToItsCharacterNode) {
  // With no block node, the scan gives the generic node's path under /dev.
  SimScsiDiskLayout l = disk(2, 0, 0, "KRVN", 0, "sda", 0);
  l.block = false;
  l.generic = true;
  addDisk(l);
  EXPECT_EQ(scan(MassStorage_Inner_IsValidDevice_TFCard), (std::vector<std::string>{"/dev/sg1"}));
}

TEST_F(MassStorageSg, OfTwoNodesWithTheSameNumbersTheNewerIsTaken) {
  // Two copies of the block node share the disk's device numbers, one given 100 and one -100. The
  // scan keeps only /dev/sdnew, the one the test names newer.
  SimScsiDisk* d = addDisk(disk(2, 0, 0, "KRVN", 0, "sda", 0));
  ASSERT_TRUE(d->addBlockNodeCopy("sdnew", 100));
  ASSERT_TRUE(d->addBlockNodeCopy("sdold", -100));
  EXPECT_EQ(scan(MassStorage_Inner_IsValidDevice_TFCard), (std::vector<std::string>{"/dev/sdnew"}));
}

// The scan must leave the process's working directory as it found it.
TEST_F(MassStorageSg, ScanLeavesTheWorkingDirectoryAlone) {
  addDisk(disk(2, 0, 0, "KRVN", 0, "sda", 0));
  char before[PATH_MAX], after[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  EXPECT_EQ(scan(MassStorage_Inner_IsValidDevice_TFCard).size(), 1u);
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
}

TEST_F(MassStorageSg, DispatchListsTheDiskUnderEveryTypeOfItsVendor) {
  // One KRVN disk is reported once for each device type of that vendor, always with the same path.
  // The expected order is the dispatch's own, not numeric.
  addDisk(disk(2, 0, 0, "KRVN", 0, "sda", 0));
  std::vector<_DEV_ENUM_ELEMENT> records(64);
  uint32_t count = static_cast<uint32_t>(records.size());
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DEVIO_OK);
  std::vector<uint32_t> types;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_STREQ(records[i].path, "/dev/sda");
    types.push_back(static_cast<uint32_t>(records[i].devType));
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{16, 23, 27, 32, 33, 31, 38}));
}

TEST_F(MassStorageSg, WriteAndReadRequestsCarryTheExpectedHeaders) {
  SimScsiDisk* d = addDisk(disk(2, 0, 0, "KRVN", 0, "sda", 0));
  // The write carries the A1 frame as data-out after the block. The read then asks for 1000 bytes
  // with a context time-out of 2500.
  connect("/dev/sda");
  _deviceContext ctx{};
  ctx.mode = 1;
  std::vector<uint8_t> w = writeBlock();
  w.insert(w.end(), kA1Frame.begin(), kA1Frame.end());
  ASSERT_EQ(send(&ctx, w), DEVIO_OK);

  ctx.mode = 2;
  ctx.timeoutValid = 1;
  ctx.timeout = 2500;
  std::vector<uint8_t> reply(1000, 0xCC);
  uint32_t replyLength = 1000;
  ASSERT_EQ(send(&ctx, readBlock(), reply.data(), &replyLength), DEVIO_OK);
  EXPECT_EQ(replyLength, 1000u);
  // The reply frame (A1 answered with 38 bytes of data) opens the data-in.
  EXPECT_EQ(reply[0], 0xEF);
  EXPECT_EQ(reply[7], 39);
  EXPECT_EQ(reply[8], 0x00);

  auto reqs = d->requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Both requests use interface 'S', a 16-byte command block, a 32-byte sense buffer, and no
  // iovec, flags, pack id or user pointer. The write's context sets no time-out, so it gets 60000,
  // while the read's 2500 is passed through unchanged.
  struct Want {
    int direction;
    unsigned dxferLen;
    unsigned timeout;
    uint8_t subcode;
  } want[] = {{SG_DXFER_TO_DEV, 11, 60000, 0x01}, {SG_DXFER_FROM_DEV, 1000, 2500, 0x02}};
  for (size_t i = 0; i < 2; ++i) {
    const SimSgRequest& r = reqs[i];
    EXPECT_EQ(r.interfaceId, 'S');
    EXPECT_EQ(r.direction, want[i].direction);
    EXPECT_EQ(r.cmdLen, 16u);
    EXPECT_EQ(r.mxSbLen, 32u);
    EXPECT_TRUE(r.sbp);
    EXPECT_EQ(r.dxferLen, want[i].dxferLen);
    EXPECT_TRUE(r.dxferp);
    EXPECT_EQ(r.timeout, want[i].timeout);
    EXPECT_EQ(r.iovecCount, 0u);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(r.packId, 0);
    EXPECT_FALSE(r.usrPtr);
    ASSERT_EQ(r.cdb.size(), 16u);
    EXPECT_EQ(r.cdb[0], 0xEF);
    EXPECT_EQ(r.cdb[1], want[i].subcode);
  }
  // The simulated module received the frame bytes unchanged and parsed them as a valid A1 command.
  auto cmds = m_scsi.history();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].dataOut, kA1Frame);
  EXPECT_TRUE(cmds[0].frame.frameOk);
  EXPECT_EQ(cmds[0].frame.command, 0xA1);
}

TEST_F(MassStorageSg, WriteWithoutDataSendsNoDataPointer) {
  // A write block with no data sends a zero length and a null data pointer.
  SimScsiDisk* d = addDisk(disk(2, 0, 0, "KRVN", 0, "sda", 0));
  connect("/dev/sda");
  _deviceContext ctx{};
  ctx.mode = 1;
  EXPECT_EQ(send(&ctx, writeBlock()), DEVIO_OK);
  auto reqs = d->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].dxferLen, 0u);
  EXPECT_FALSE(reqs[0].dxferp);
}

TEST_F(MassStorageSg, EveryFailedRequestIsACommunicationFailure) {
  SimScsiDisk* d = addDisk(disk(2, 0, 0, "KRVN", 0, "sda", 0));
  connect("/dev/sda");
  _deviceContext ctx{};
  ctx.mode = 1;
  // Each fault is armed for one request: a failing ioctl, a check condition, the info check bit
  // alone, or a bad status alone. Every one of them gives DEVIO_ERR_COMMUNICATE_FAIL.
  for (auto fault : {SimScsiDisk::Fault::IoctlError, SimScsiDisk::Fault::CheckCondition,
                     SimScsiDisk::Fault::InfoCheckOnly, SimScsiDisk::Fault::StatusOnly}) {
    d->setFault(fault, 1);
    EXPECT_EQ(send(&ctx, writeBlock()), DEVIO_ERR_COMMUNICATE_FAIL) << static_cast<int>(fault);
  }
  // A block the disk does not know ends in a check condition.
  std::vector<uint8_t> unknown = {6, 0x03, 0, 0, 0, 18, 0};
  EXPECT_EQ(send(&ctx, unknown), DEVIO_ERR_COMMUNICATE_FAIL);
  // So does a read with no reply waiting.
  ctx.mode = 2;
  uint8_t reply[64];
  uint32_t replyLength = sizeof reply;
  EXPECT_EQ(send(&ctx, readBlock(), reply, &replyLength), DEVIO_ERR_COMMUNICATE_FAIL);
  // The faults were one-shot: the next write goes through.
  ctx.mode = 1;
  EXPECT_EQ(send(&ctx, writeBlock()), DEVIO_OK);
}

TEST_F(MassStorageSg, MalformedExchangesAreRefusedBeforeAnyRequest) {
  SimScsiDisk* d = addDisk(disk(2, 0, 0, "KRVN", 0, "sda", 0));
  connect("/dev/sda");
  uint8_t reply[16];
  struct Case {
    const char* what;
    int mode;  // -1: no context
    std::vector<uint8_t> command;
    bool withReply;
    uint32_t replyLength;
    uint32_t code;
  };
  std::vector<uint8_t> seventeen(18, 0);
  seventeen[0] = 17;
  std::vector<uint8_t> readWithData = readBlock();
  readWithData.push_back(0x55);
  // Beyond the Bulk-Only cases: mode 3 is refused, a length byte larger than the bytes supplied is
  // refused, and a read needs a reply buffer. Nothing may reach the disk in any case.
  const Case cases[] = {
      {"no context", -1, writeBlock(), false, 0, DEVIO_ERR_CALL_NOT_SUPPORTED},
      {"mode 0", 0, writeBlock(), false, 0, DEVIO_ERR_CALL_NOT_SUPPORTED},
      {"mode 3", 3, writeBlock(), false, 0, DEVIO_ERR_CALL_NOT_SUPPORTED},
      {"empty block", 1, {0}, false, 0, DEVIO_ERR_ARGUMENTBAD},
      {"17-byte block", 1, seventeen, false, 0, DEVIO_ERR_ARGUMENTBAD},
      {"command shorter than its block", 1, {16, 0xEF, 0x01}, false, 0, DEVIO_ERR_ARGUMENTBAD},
      {"read command with data", 2, readWithData, true, sizeof reply, DEVIO_ERR_ARGUMENTBAD},
      {"read without a reply", 2, readBlock(), false, 0, DEVIO_ERR_ARGUMENTBAD},
      {"read over the receive buffer", 2, readBlock(), true, 102401, DEVIO_ERR_ARGUMENTBAD},
  };
  for (const Case& c : cases) {
    _deviceContext ctx{};
    ctx.mode = static_cast<uint32_t>(c.mode);
    uint32_t len = c.replyLength;
    EXPECT_EQ(send(c.mode < 0 ? nullptr : &ctx, c.command, c.withReply ? reply : nullptr, c.withReply ? &len : nullptr),
              c.code)
        << c.what;
  }
  EXPECT_TRUE(d->requests().empty());
  _deviceContext ctx{};
  ctx.mode = 1;
  // A null handle is refused even for a well-formed write.
  EXPECT_EQ(MassStorage_SendCmd_Ex(nullptr, &ctx, writeBlock().data(), 17, nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
}

TEST_F(MassStorageSg, ConnectNeedsAnOpenableNode) {
  void* h = nullptr;
  // An empty path and a null output pointer are bad arguments. A node that cannot be opened fails
  // to connect and leaves h null. Disconnecting a null handle is refused.
  EXPECT_EQ(MassStorage_Connect_Ex("", nullptr, &h), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(MassStorage_Connect_Ex("/dev/sda", nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(MassStorage_Connect_Ex("/dev/nonexistent-disk", nullptr, &h), DEVIO_ERR_CONNECT_FAIL);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(MassStorage_DisConnect_Ex(nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
}

/* The module link over the real transport: a plain and an enciphered exchange. */
TEST_F(MassStorageSg, ModuleLinkExchangesFramesWithTheSimulatedModule) {
  addDisk(disk(2, 0, 0, "KRVN", 0, "sda", 0));
  _DEV_ENUM_ELEMENT rec{};
  // devType 38 makes the dispatch open /dev/sda through the SCSI generic driver.
  rec.devType = static_cast<_DEV_DEVTYPE>(38);
  std::strcpy(rec.path, "/dev/sda");
  void* dev = nullptr;
  ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &dev), DEVIO_OK);

  BaseAPIEx_VeltorModule link;
  CmdSet_SModule req, rep;
  ASSERT_EQ(req.compose(0xA1, nullptr, 0), COS_OK);
  ASSERT_EQ(rep.resetInData(), COS_OK);
  EXPECT_EQ(link.sendCommand(dev, nullptr, nullptr, nullptr, nullptr, &req, &rep), COS_OK);
  EXPECT_EQ(rep.m_returnByte, 0x00);
  EXPECT_EQ(rep.m_length, 38u);

  const uint8_t key[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                           0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
  // Only the first byte of iv is set; the other 15 are zero.
  const uint8_t iv[16] = {0xAA};
  // The link and the simulated module are given the same SM4-CBC key and IV so that the module can
  // decipher the frame. The reply buffer is reset before the second exchange.
  ASSERT_EQ(link.session().setIV(iv, 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
  ASSERT_EQ(link.session().setKey(key, 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
  m_module.setSessionKey(SimBytes(key, key + 16), SimBytes(iv, iv + 16));
  ASSERT_EQ(rep.resetInData(), COS_OK);
  EXPECT_EQ(link.sendCommand(dev, nullptr, link.cryptInForce(), nullptr, nullptr, &req, &rep), COS_OK);
  EXPECT_EQ(rep.m_length, 38u);
  // There are four commands: the write and read of the plain exchange, then those of the
  // enciphered one, so index 2 is the enciphered write.
  auto cmds = m_scsi.history();
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_TRUE(cmds[2].frame.enciphered);
  EXPECT_TRUE(cmds[2].frame.frameOk);
  EXPECT_EQ(DeviceIo_DisConnect_Ex(dev, nullptr), DEVIO_OK);
}

}  // namespace

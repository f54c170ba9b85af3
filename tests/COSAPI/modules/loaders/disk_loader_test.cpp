// The fingerprint-disk loader over the disk-loader link, against a simulated
// loader behind the device I/O dispatch: it parses the wrapped vendor command
// blocks the mass-storage transports would receive, keeps a flash image, and
// records every command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "BaseAPIEx_SimpleDisk.h"
#include "COSCommon.h"
#include "COSTypeTable.h"
#include "CommonCore.h"
#include "DevAPI_FPDiskLoader.h"
#include "DeviceIo.h"
#include "LoaderTestKit.h"

using namespace loadertest;

namespace {

/* A disk in its boot loader, as a user device type of the dispatch. */
class SimDiskLoader {
 public:
  // One call the dispatch delivered: the context's mode (0 without a context), the command block
  // and payload split by the leading length byte, and the reply capacity offered (0 without a
  // length pointer).
  struct Command {
    uint32_t mode = 0;
    Bytes block;    // the command block (FC, command byte, parameters)
    Bytes payload;  // data-out of a write
    uint32_t asked = 0;
  };
  // The user device-type code under which the dispatch routes calls to this simulator.
  static constexpr _DEV_DEVTYPE kCode = static_cast<_DEV_DEVTYPE>(240);
  // 0x80000 bytes of flash, filled with 0xFF as if erased.
  static constexpr uint32_t kFlashSize = 0x80000;

  // s_current is set before registering because the static connect hands it back as the device
  // handle, so only one simulator may exist at a time. The registration and connect results are
  // kept in registered and opened for the fixture's SetUp to check.
  SimDiskLoader() : flash(kFlashSize, 0xFF) {
    s_current = this;
    const _DEV_FUNCLIST list = {&enumerate, &connect, &disconnect, &send, &reset};
    registered = DeviceIo_AddUserDeviceType(kCode, &list);
    _DEV_ENUM_ELEMENT rec{};
    rec.devType = kCode;
    std::snprintf(rec.path, sizeof rec.path, "simdisk:loader");
    opened = DeviceIo_Connect_Ex(&rec, nullptr, &handle);
  }
  // Undoes the constructor in reverse: disconnect, unregister, clear s_current.
  ~SimDiskLoader() {
    if (handle) DeviceIo_DisConnect_Ex(handle, nullptr);
    DeviceIo_DeleteUserDeviceType(kCode);
    s_current = nullptr;
  }

  // Returns a copy under the mutex, so a caller never reads history while serve appends to it.
  std::vector<Command> commands() {
    std::lock_guard<std::mutex> g(mutex);
    return history;
  }
  void forget() {
    std::lock_guard<std::mutex> g(mutex);
    history.clear();
  }
  /* The blocks of the commands with that command byte. */
  std::vector<Bytes> blocks(uint8_t command) {
    std::vector<Bytes> out;
    // block[1] is the command byte that follows the FC marker.
    for (const auto& c : commands())
      if (c.block.size() >= 2 && c.block[1] == command) out.push_back(c.block);
    return out;
  }

  uint32_t registered = 0;
  uint32_t opened = 0;
  void* handle = nullptr;
  // The identity the C0 command returns; the loader accepts only this exact value.
  Bytes identity = text("V408");
  Bytes flash;
  // Set by an erase of kind 2 at address 0.
  bool userCleared = false;
  // Set by the start command C1.
  bool started = false;
  uint32_t failCommand = 0;  // a command byte that fails with DEVIO_ERR_COMMUNICATE_FAIL

 private:
  // Reads four bytes little-endian. The top byte is widened to uint32_t before the shift by 24, so
  // a value of 0x80 or more cannot overflow int; for example, 00 90 07 00 reads as 0x79000.
  static uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
  }
  static uint32_t le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

  // Lists no devices, so the simulator is reached only by connecting to its path.
  static uint32_t enumerate(void*, char*, uint32_t* length, uint32_t* count) {
    if (length) *length = 0;
    if (count) *count = 0;
    return DEVIO_OK;
  }
  // Ignores the path and returns the current instance, which the dispatch then passes to send.
  static uint32_t connect(const char*, const _deviceContext*, void** h) {
    *h = s_current;
    return DEVIO_OK;
  }
  static uint32_t disconnect(void*, const _deviceContext*) { return DEVIO_OK; }
  static uint32_t reset(void*, const _deviceContext*, uint8_t*, uint32_t* length) {
    if (length) *length = 0;
    return DEVIO_OK;
  }
  // Routes the dispatch's plain call to the instance that connect handed out.
  static uint32_t send(void* h, const _deviceContext* ctx, const uint8_t* cmd, uint32_t length, uint8_t* reply,
                       uint32_t* replyLength) {
    return static_cast<SimDiskLoader*>(h)->serve(ctx, cmd, length, reply, replyLength);
  }

  // The wire form is a length byte n, then n bytes of command block, then any write payload. For
  // example, a 32 KiB write arrives as 16, the 16-byte block, then 32768 payload bytes.
  uint32_t serve(const _deviceContext* ctx, const uint8_t* cmd, uint32_t length, uint8_t* reply,
                 uint32_t* replyLength) {
    std::lock_guard<std::mutex> g(mutex);
    // Rejects a message too short to hold the block its length byte announces.
    if (!cmd || length < 1 || 1u + cmd[0] > length) return DEVIO_ERR_ARGUMENTBAD;
    Command c;
    c.mode = ctx ? ctx->mode : 0;
    c.block.assign(cmd + 1, cmd + 1 + cmd[0]);
    c.payload.assign(cmd + 1 + cmd[0], cmd + length);
    c.asked = replyLength ? *replyLength : 0;
    // Recorded before the checks, so malformed and failing commands still appear in history.
    history.push_back(c);
    if (c.block.size() < 2 || c.block[0] != 0xFC) return DEVIO_ERR_ARGUMENTBAD;
    const uint8_t op = c.block[1];
    // The injected failure replaces the command's effect, but the command is still recorded.
    if (op == failCommand) return DEVIO_ERR_COMMUNICATE_FAIL;
    Bytes out;
    switch (op) {
      case 0xC0:
        out = identity;
        break;
      case 0xC1:
        started = true;
        break;
      // Erase: the address is read from bytes 4 to 7 and the kind from bytes 8 and 9. Kind 2 at
      // address 0 clears the user area; kind 0 fills one 0x1000 sector with 0xFF. For example,
      // parameters 00 00 00 F0 07 00 00 00 erase 0x7F000 to 0x7FFFF.
      case 0xC3: {
        const uint32_t address = le32(c.block, 4);
        const uint32_t kind = le16(c.block, 8);
        if (kind == 2 && address == 0) {
          userCleared = true;
        } else if (kind == 0 && address + 0x1000 <= kFlashSize) {
          std::fill(flash.begin() + address, flash.begin() + address + 0x1000, 0xFF);
        } else {
          return DEVIO_ERR_ARGUMENTBAD;
        }
        break;
      }
      // Read: the length is in bytes 2 and 3 and the address in bytes 4 to 7. For example, 20 00
      // 00 90 07 00 reads 32 bytes at 0x79000.
      case 0xC4: {
        const uint32_t n = le16(c.block, 2), address = le32(c.block, 4);
        if (address + n > kFlashSize) return DEVIO_ERR_ARGUMENTBAD;
        out.assign(flash.begin() + address, flash.begin() + address + n);
        break;
      }
      // Write: the length field must equal the payload size, and the range must lie within the
      // flash. For example, 00 80 00 00 01 00 writes 0x8000 bytes at 0x10000.
      case 0xC5: {
        const uint32_t n = le16(c.block, 2), address = le32(c.block, 4);
        if (n != c.payload.size() || address + n > kFlashSize) return DEVIO_ERR_ARGUMENTBAD;
        std::copy(c.payload.begin(), c.payload.end(), flash.begin() + address);
        break;
      }
      default:
        return DEVIO_ERR_ARGUMENTBAD;
    }
    // Only mode 2 returns data. The copy is the smaller of the offered capacity and the reply, so
    // a short buffer truncates quietly. Mode 1 leaves the reply untouched.
    if (c.mode == 2) {
      if (!reply || !replyLength) return DEVIO_ERR_ARGUMENTBAD;
      const uint32_t n = std::min<uint32_t>(*replyLength, static_cast<uint32_t>(out.size()));
      if (n) std::memcpy(reply, out.data(), n);
      *replyLength = n;
    }
    return DEVIO_OK;
  }

  // Shared with the static callbacks, which receive no instance of their own.
  static inline SimDiskLoader* s_current = nullptr;
  // Locked by every history access and by the whole of serve.
  std::mutex mutex;
  std::vector<Command> history;
};

/* A command block with parameters: FC, the command byte, the parameters, zeros to 16 bytes. */
Bytes block(uint8_t command, const Bytes& params) {
  // The block is padded to 16 bytes, the size of each block serve records from the loader.
  Bytes b = {0xFC, command};
  b.insert(b.end(), params.begin(), params.end());
  b.resize(16, 0);
  return b;
}

// Each byte is seed + 13·i mod 256; with seed 3 that gives 03 10 1D. Because 13 is odd, the bytes
// repeat only every 256, so a misplaced piece shows up.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

// sim is declared first, so it is registered and connected before the loader is built on its link.
// SetUp stops the test if either step failed.
class DiskLoader : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim.registered, DEVIO_OK);
    ASSERT_EQ(sim.opened, DEVIO_OK);
  }
  void* h() { return sim.handle; }

  SimDiskLoader sim;
  BaseAPIEx_SimpleDisk link;
  DevAPI_FPDiskLoader loader{&link};
};

}  // namespace

// initdevice sends one mode-2 C0 with fixed parameters and no payload, and it checks the reply
// against V408.
TEST_F(DiskLoader, HandshakeAsksForTheLoaderIdentity) {
  ASSERT_EQ(loader.initdevice(h(), nullptr, nullptr, 0), COS_OK);
  auto cmds = sim.commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].mode, 2u);
  EXPECT_EQ(cmds[0].block, block(0xC0, {0x04, 0x00, 'K', 'V', 'L', 0x00}));
  EXPECT_TRUE(cmds[0].payload.empty());

  // A different last character, a short identity and an empty one all fail authentication.
  for (const Bytes& wrong : {text("V409"), text("V40"), Bytes{}}) {
    sim.identity = wrong;
    EXPECT_EQ(loader.handshake(h(), nullptr), COS_ERR_DEV_AUTH_FAIL) << SimToHex(wrong);
  }
  sim.failCommand = 0xC0;
  // A failing C0 returns the library's conversion of the device I/O error.
  EXPECT_EQ(loader.initdevice(h(), nullptr, nullptr, 0), COSCommon_DeviceIoRetConvert(DEVIO_ERR_COMMUNICATE_FAIL));
}

// Writes go out in mode 1 as C5 pieces of at most 32768 bytes. 65536 at 0x10000 becomes two full
// pieces at 0x10000 and 0x18000. 40000 at 0 becomes 32768, then 7232 (0x1C40) at 0x8000. An empty
// image sends nothing and still succeeds.
TEST_F(DiskLoader, WritesImagesIn32KiBPieces) {
  struct Case {
    const char* what;
    size_t length;
    uint32_t base;
    std::vector<Bytes> params;
    std::vector<size_t> sizes;
  } cases[] = {
      {"65536 bytes at 0x10000", 65536, 0x10000,
       {{0x00, 0x80, 0x00, 0x00, 0x01, 0x00}, {0x00, 0x80, 0x00, 0x80, 0x01, 0x00}}, {32768, 32768}},
      {"40000 bytes at 0", 40000, 0,
       {{0x00, 0x80, 0x00, 0x00, 0x00, 0x00}, {0x40, 0x1C, 0x00, 0x80, 0x00, 0x00}}, {32768, 7232}},
      {"nothing", 0, 0x1000, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty history, so counts cover that case only.
    sim.forget();
    const Bytes img = pattern(c.length, 3);
    ASSERT_EQ(loader.downloadCOSFile(h(), nullptr, img.data(), img.size(), c.base), COS_OK);
    auto cmds = sim.commands();
    ASSERT_EQ(cmds.size(), c.params.size());
    for (size_t i = 0; i < cmds.size(); ++i) {
      EXPECT_EQ(cmds[i].mode, 1u);
      EXPECT_EQ(cmds[i].block, block(0xC5, c.params[i]));
      EXPECT_EQ(cmds[i].payload.size(), c.sizes[i]);
    }
    EXPECT_EQ(Bytes(sim.flash.begin() + c.base, sim.flash.begin() + c.base + c.length), img);
  }
  // An image whose end lies beyond the 32-bit address space is refused whole.
  sim.forget();
  // 0x2000 bytes at 0xFFFFF000 would end at 0x100001000, so the write is refused before any piece.
  // A null image with length 5 is an argument error.
  const Bytes img = pattern(0x2000, 1);
  EXPECT_EQ(loader.downloadCOSFile(h(), nullptr, img.data(), img.size(), 0xFFFFF000), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(loader.downloadCOSFile(h(), nullptr, nullptr, 5, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(sim.commands().empty());
}

TEST_F(DiskLoader, DownloadWritesThreeImagesThenStartsTheUserFirmware) {
  const Bytes a = pattern(100, 1), b = pattern(40000, 2), c = pattern(10, 3);
  // The images are 100 bytes at 0x1000, 40000 at 0x20000 and 10 at 0x7F000: one, two and one
  // writes, then C1, five commands in all. The explicit uint64_t and uint32_t spellings fix the
  // argument types passed to the slot.
  ASSERT_EQ(loader.callLoaderSlot(DevAPI::VarSlot::DownloadCOS, h(), nullptr, a.data(), uint64_t{a.size()},
                                  uint32_t{0x1000}, b.data(), uint64_t{b.size()}, uint32_t{0x20000}, c.data(),
                                  uint64_t{c.size()}, uint32_t{0x7F000}),
            COS_OK);
  auto cmds = sim.commands();
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_EQ(cmds[4].block, block(0xC1, {0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(sim.started);
  EXPECT_EQ(Bytes(sim.flash.begin() + 0x20000, sim.flash.begin() + 0x20000 + b.size()), b);
  EXPECT_EQ(Bytes(sim.flash.begin() + 0x7F000, sim.flash.begin() + 0x7F000 + c.size()), c);

  // A missing image refuses the download before anything is written.
  sim.forget();
  sim.started = false;
  // A null middle image and a last image ending past 0xFFFFFFFF are both refused before the valid
  // first image is written.
  const DevAPI_FPDiskLoader::Image missing[3] = {{a.data(), a.size(), 0}, {nullptr, 0, 0}, {c.data(), c.size(), 0}};
  EXPECT_EQ(loader.downloadCOS(h(), nullptr, missing), COS_ERR_ARGUMENTBAD);
  const DevAPI_FPDiskLoader::Image beyond[3] = {
      {a.data(), a.size(), 0}, {b.data(), b.size(), 0}, {c.data(), c.size(), 0xFFFFFFFA}};
  EXPECT_EQ(loader.downloadCOS(h(), nullptr, beyond), COS_ERR_IN_DATA_INVALID);
  // The library's one-image form cannot carry the loader's images.
  EXPECT_EQ(loader.downloadCOS(h(), nullptr, a.data(), a.size(), nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(sim.commands().empty());
  EXPECT_FALSE(sim.started);

  // A failing write ends it before the start command.
  sim.failCommand = 0xC5;
  // The first write fails, so history holds only that failed command and C1 never follows.
  const DevAPI_FPDiskLoader::Image three[3] = {{a.data(), a.size(), 0}, {b.data(), b.size(), 0}, {c.data(), c.size(), 0}};
  EXPECT_NE(loader.downloadCOS(h(), nullptr, three), COS_OK);
  EXPECT_EQ(sim.commands().size(), 1u);
  EXPECT_FALSE(sim.started);
}

TEST_F(DiskLoader, UpdateErasesWritesAndStartsWithoutProgress) {
  // Image a is 5000 bytes, one write; image b is 33000 bytes, a piece of 32768 and one of 232, so
  // three writes in all.
  const Bytes a = pattern(5000, 4), b = pattern(33000, 5);
  Progress progress;
  // A byte in the 0x7F000 sector, preset to show that the first erase really clears it.
  sim.flash[0x7F010] = 0x12;
  ASSERT_EQ(loader.callLoaderSlot(DevAPI::VarSlot::UpdateCOS, h(), nullptr, a.data(), uint64_t{a.size()},
                                  uint32_t{0x0}, b.data(), uint64_t{b.size()}, uint32_t{0x10000}, &Progress::callback,
                                  static_cast<void*>(&progress), 2),
            COS_OK);
  const auto erases = sim.blocks(0xC3);
  // 34 erases: first the sector at 0x7F000, then 33 consecutive sectors starting at address 0.
  ASSERT_EQ(erases.size(), 34u);
  EXPECT_EQ(erases[0], block(0xC3, {0x00, 0x00, 0x00, 0xF0, 0x07, 0x00, 0x00, 0x00}));
  for (uint32_t i = 0; i < 33; ++i) {
    const uint32_t address = i * 0x1000;
    // The erase parameters are a zero length field, the address little-endian in bytes 4 to 7, and
    // kind 0.
    EXPECT_EQ(erases[1 + i], block(0xC3, {0x00, 0x00, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                                          static_cast<uint8_t>(address >> 16), 0x00, 0x00, 0x00}));
  }
  EXPECT_EQ(sim.flash[0x7F010], 0xFF);
  EXPECT_EQ(sim.blocks(0xC5).size(), 3u);
  EXPECT_EQ(sim.commands().back().block, block(0xC1, {0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(sim.flash.begin() + 0x10000, sim.flash.begin() + 0x10000 + b.size()), b);
  // A callback and its user pointer are given, yet the callback is never called.
  EXPECT_TRUE(progress.seen.empty()) << "the disk loader never reports progress";

  // Version word 1 (what the library's entry passes) and missing images: nothing sent.
  sim.forget();
  // Version word 1, the one-image form and a null second image are all refused before any command.
  const DevAPI_FPDiskLoader::Image pair[2] = {{a.data(), a.size(), 0}, {b.data(), b.size(), 0x10000}};
  EXPECT_EQ(loader.updateCOS(h(), nullptr, pair, nullptr, nullptr, 1), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(loader.updateCOS(h(), nullptr, a.data(), a.size(), nullptr, nullptr, 1), COS_ERR_ARGUMENTBAD);
  const DevAPI_FPDiskLoader::Image half[2] = {{a.data(), a.size(), 0}, {nullptr, 0, 0}};
  EXPECT_EQ(loader.updateCOS(h(), nullptr, half, nullptr, nullptr, 2), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(sim.commands().empty());

  // A failing erase stops before any write.
  sim.failCommand = 0xC3;
  // The first erase fails, so no C5 follows.
  EXPECT_NE(loader.updateCOS(h(), nullptr, pair, nullptr, nullptr, 2), COS_OK);
  EXPECT_TRUE(sim.blocks(0xC5).empty());
}

TEST_F(DiskLoader, SerialNumberErasureAndQueries) {
  // The serial record at 0x79000 is a length byte followed by that many characters.
  const Bytes record = cat({{5}, text("SN123")});
  std::copy(record.begin(), record.end(), sim.flash.begin() + 0x79000);
  _COSAPI_DevInfo info;
  // Filled with 0xAB, so the checks below prove the serial is NUL-terminated and byte 31 is
  // zeroed.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(loader.getDeviceInfo(h(), nullptr, 0x8, &info), COS_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.serialNumber), "SN123");
  EXPECT_EQ(info.serialNumber[31], 0);
  auto cmds = sim.commands();
  ASSERT_EQ(cmds.size(), 1u);
  // The query reads 32 bytes (0x20) at 0x79000 in mode 2.
  EXPECT_EQ(cmds[0].block, block(0xC4, {0x20, 0x00, 0x00, 0x90, 0x07, 0x00}));
  EXPECT_EQ(cmds[0].mode, 2u);

  // A length byte of 32 leaves no room for the terminator and is refused; 31 fits.
  sim.flash[0x79000] = 32;
  EXPECT_EQ(loader.getDeviceInfo(h(), nullptr, 0x8, &info), COS_ERR_BUFFER_TOO_SMALL);
  sim.flash[0x79000] = 31;
  EXPECT_EQ(loader.getDeviceInfo(h(), nullptr, 0x8, &info), COS_OK);
  sim.forget();
  // Mask 0x10 is unsupported, 0 succeeds, and a null record is an argument error, all without a
  // command, as the empty history shows.
  EXPECT_EQ(loader.getDeviceInfo(h(), nullptr, 0x10, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(loader.getDeviceInfo(h(), nullptr, 0x0, &info), COS_OK);
  EXPECT_EQ(loader.getDeviceInfo(h(), nullptr, 0x8, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(sim.commands().empty());
  uint32_t mask = 0;
  ASSERT_EQ(loader.getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0x8u);

  // clearCOS is an erase of kind 2 at address 0.
  ASSERT_EQ(loader.clearCOS(h(), nullptr), COS_OK);
  EXPECT_TRUE(sim.userCleared);
  EXPECT_EQ(sim.commands().back().block, block(0xC3, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}));

  // With a null link, initdevice, erase and the query fail at the transport check.
  DevAPI_FPDiskLoader orphan(nullptr);
  EXPECT_EQ(orphan.initdevice(h(), nullptr, nullptr, 0), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.clearCOS(h(), nullptr), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.getDeviceInfo(h(), nullptr, 0x8, &info), COS_ERR_BASEAPI_INVALID);
}

// Unlike the lock module's sendCommand, a too-small buffer here gets its length raised to the
// whole file size.
TEST(DiskLoaderFile, ReadsAWholeFileUnderTheSizeQueryRule) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const Bytes content = pattern(1000, 9);
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
  uint64_t length = 0;
  ASSERT_EQ(DevAPI_FPDiskLoader::readFileData(f, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 1000u);
  Bytes small(10);
  length = small.size();
  EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(f, small.data(), &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 1000u);
  Bytes all(1000);
  // The file position is at the end after fwrite, yet the whole content comes back, so
  // readFileData reads from the start.
  ASSERT_EQ(DevAPI_FPDiskLoader::readFileData(f, all.data(), &length), COS_OK);
  EXPECT_EQ(all, content);
  EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(nullptr, all.data(), &length), COS_ERR_ARGUMENTBAD);
  std::fclose(f);
}

// Table type 23 makes the disk loader on the disk-loader link. The objects it hands out are
// deleted before the Core, as in Made.
TEST(DiskLoaderCore, TypeTwentyThreeMakesTheLoaderOnTheDiskLoaderLink) {
  const auto type = static_cast<_COSAPI_COSTYPE>(23);
  const COSCoreEntry* entry = COSTypeTable::findCore(type);
  ASSERT_NE(entry, nullptr);
  const COSCoreClass& cls = COSTypeTable::coreClass(entry->kind);
  ASSERT_NE(cls.make, nullptr);
  CommonCore* core = cls.make(type, entry->args);
  ASSERT_NE(core, nullptr);
  BaseAPIEx* transport = nullptr;
  DevAPI* dev = nullptr;
  ASSERT_EQ(core->getBaseAPI(&transport), COS_OK);
  ASSERT_EQ(core->getDevAPI(&dev), COS_OK);
  EXPECT_NE(dynamic_cast<BaseAPIEx_SimpleDisk*>(transport), nullptr);
  EXPECT_NE(dynamic_cast<DevAPI_FPDiskLoader*>(dev), nullptr);
  delete dev;
  delete transport;
  delete core;
}

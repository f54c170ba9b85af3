// A simulated disk COS (SimDiskCos) behind an emulated SCSI-generic disk or
// Bulk-Only USB device, the device-secret file of the test, and a library
// context opened on it with COSAPI_EnumDevice and COSAPI_Connect.
#ifndef KO_TESTS_DISKTESTBED_H
#define KO_TESTS_DISKTESTBED_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "DeviceSecrets.h"
#include "SimBotDevice.h"
#include "SimBytes.h"
#include "SimDiskCos.h"
#include "SimScsiDisk.h"
#include "TempSecretFile.h"

namespace disktest {

inline SimBytes hex(const char* text) { return SimFromHex(text).value(); }

/* The test's device secrets: the same values the simulated disk holds. */
inline SimBytes authKey(int index) {
  SimBytes k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x10 * (index + 1) + i);
  return k;
}
inline const SimBytes kLoaderWord = {'B', 'O', 'O', 'T', 'K', 'E', 'Y'};
inline const SimBytes kPloverMarker(18, 'M');
inline SimBytes guardBlock() {
  SimBytes g(128);
  for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(0xC0 ^ i);
  return g;
}
inline const SimBytes kPloverByte = {0x5C};
inline const SimBytes kPloverWord = {'W', 'O', 'R', 'D', '-', '1', '2', '3', '4', '5'};

/* The serial-number block a disk receives for a short serial: the length
 * byte, the serial, zeros to 508 and the trailer F6 28 55 AA. */
inline SimBytes serialBlock(const SimBytes& serial) {
  SimBytes b = SimConcat({static_cast<uint8_t>(serial.size())}, serial);
  b.resize(508, 0x00);
  for (uint8_t x : {0xF6, 0x28, 0x55, 0xAA}) b.push_back(x);
  return b;
}

/* The test's device-secret file (TempSecretFile) with the disks' values. */
class SecretFile : public TempSecretFile {
 public:
  using TempSecretFile::TempSecretFile;

  /* The secrets of one disk family ("fpdisk", "safedisk"), as the tests'
   * disks hold them. */
  static std::string family(const std::string& prefix) {
    return prefix + ".auth_key.0 = " + SimToHex(authKey(0)) + "\n" + prefix + ".auth_key.1 = " + SimToHex(authKey(1)) +
           "\n" + prefix + ".loader_word = " + SimToHex(kLoaderWord) + "\n";
  }
  static std::string fingerprintDisk() { return family("fpdisk"); }
  static std::string plover() {
    return "plover.auth_marker = " + SimToHex(kPloverMarker) + "\nplover.auth_byte = " + SimToHex(kPloverByte) +
           "\nplover.auth_word = " + SimToHex(kPloverWord) + "\n";
  }
  static std::string tamsk() { return "tamsk.guard_block = " + SimToHex(guardBlock()) + "\n"; }
  static std::string all() { return family("fpdisk") + family("safedisk") + plover() + tamsk(); }
};

enum class Link { ScsiGeneric, BulkOnly };

/* One disk on one link, and the library context opened on it. */
class DiskBed : public testing::Test {
 protected:
  void open(Link link, uint32_t devType, uint32_t cosType, uint16_t pid = 0) {
    const char* preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload && std::strstr(preload, "libumockdev-preload")) << "run under umockdev-wrapper";
    m_bed = umockdev_testbed_new();
    if (link == Link::ScsiGeneric) {
      m_scsi = std::make_unique<SimScsiDisk>(m_bed, scsiLayout, &cos);
      ASSERT_TRUE(m_scsi->ok()) << m_scsi->error();
    } else {
      SimBotLayout layout;
      layout.pid = pid;
      m_bot = std::make_unique<SimBotDevice>(m_bed, layout, &cos);
    }
    m_element = find(devType, cosType);
    ASSERT_EQ(m_element.cosType, static_cast<_COSAPI_COSTYPE>(cosType)) << "not enumerated";
  }

  /* COSAPI_EnumDevice's element for `cosType` (cosType 0 when missing). */
  _COSAPI_ENUM_ELEMENT find(uint32_t devType, uint32_t cosType) {
    (void)devType;
    uint64_t count = 0;
    _COSAPI_ENUM_ELEMENT none{};
    if (COSAPI_EnumDevice(nullptr, nullptr, &count) != COS_OK) return none;
    std::vector<_COSAPI_ENUM_ELEMENT> all(count);
    if (count == 0 || COSAPI_EnumDevice(nullptr, all.data(), &count) != COS_OK) return none;
    for (uint64_t i = 0; i < count; ++i)
      if (all[i].cosType == static_cast<_COSAPI_COSTYPE>(cosType)) return all[i];
    return none;
  }

  uint32_t connect() { return COSAPI_Connect(&m_element, nullptr, &ctx); }
  /* Connects or fails the test. A fatal failure stops only this call: every
   * caller wraps it in ASSERT_NO_FATAL_FAILURE, so that a test whose connect
   * failed ends there instead of using the missing context. */
  void connectOrFail() {
    ASSERT_EQ(connect(), COS_OK);
    ASSERT_NE(ctx, nullptr);
  }

  void TearDown() override {
    if (ctx != nullptr) COSAPI_DisConnect(ctx, nullptr);
    ctx = nullptr;
    m_scsi.reset();
    m_bot.reset();
    if (m_bed) g_object_unref(m_bed);
  }

  void* handle() const { return ctx->deviceHandle; }
  COSInstance* instance() const { return ctx->instance; }

  /* Events of one vendor command (the first `n` CDB bytes). */
  std::vector<SimDiskEvent> eventsOf(const SimBytes& head) const {
    std::vector<SimDiskEvent> out;
    for (const auto& e : cos.history())
      if (e.cdb.size() >= head.size() && std::equal(head.begin(), head.end(), e.cdb.begin())) out.push_back(e);
    return out;
  }

  SecretFile secrets{SecretFile::all()};
  SimDiskCos cos;
  SimScsiDiskLayout scsiLayout;
  _COSAPIContext* ctx = nullptr;

 private:
  UMockdevTestbed* m_bed = nullptr;
  std::unique_ptr<SimScsiDisk> m_scsi;
  std::unique_ptr<SimBotDevice> m_bot;
  _COSAPI_ENUM_ELEMENT m_element{};
};

}  // namespace disktest

#endif

// The G3 match-on-host objects made by their Cores through the entry layer,
// against the simulated match-on-host module (vendor-class USB over an
// emulated usbdevfs node, serial over a pseudo-terminal), with the scripted
// algorithm installed in place of the linked one and the stores under a
// temporary prefix.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "FPAPI_SerialMOH80FPModule.h"
#include "FPAPI_SerialMOHG3FPModule.h"
#include "FPAPI_WBFMOHG3FPModule.h"
#include "FPModulePublicKey.h"
#include "FakeMOHAlgorithm.h"
#include "LocalStorage_BMP.h"
#include "LocalStorage_MOH.h"
#include "MOHDecisionData.h"
#include "MOHStorePaths.h"
#include "MohModuleLink.h"
#include "SimFingerImages.h"
#include "SimFingerprintImage.h"
#include "StoreTestFiles.h"

namespace mohtest {
using Bytes = std::vector<uint8_t>;

namespace fs = std::filesystem;

inline SimBytes hex(const char* text) { return SimFromHex(text).value(); }

struct Rig {
  const char* name;
  uint32_t cosType;
  bool serial;
  size_t rawWidth, rawHeight;
  const std::type_info& fpClass;
};

inline const Rig kVU520{"usb_vu520", 146, false, 64, 80, typeid(FPAPI_WBFMOHG3FPModule)};
inline const Rig kZI528{"usb_zi528", 158, false, 120, 25, typeid(FPAPI_WBFMOHG3FPModule)};
inline const Rig kSerial80{"serial_80", 144, true, 64, 80, typeid(FPAPI_SerialMOH80FPModule)};
inline const Rig kSerialZI528{"serial_zi528", 157, true, 120, 25, typeid(FPAPI_SerialMOHG3FPModule)};

/* A raw 64 x 80 VU520 image of steps over a base level: pixel (x, y) is the
 * base, plus 46 from row y = 34 on, plus 41 more from row y = 67 on, plus 60
 * from column x = 32 on. */
inline SimBytes vu520StepRaw(uint8_t base) {
  SimBytes raw(64 * 80);
  for (size_t y = 0; y < 80; ++y)
    for (size_t x = 0; x < 64; ++x)
      raw[y * 64 + x] =
          static_cast<uint8_t>(base + (y >= 34 ? 46 : 0) + (y >= 67 ? 41 : 0) + (x >= 32 ? 60 : 0));
  return raw;
}

/* The module hands out that image with base 10 x i for impression i. */
inline SimFingerImages::Source vu520Steps() {
  return [](uint32_t, uint32_t impression, size_t, size_t) {
    return vu520StepRaw(static_cast<uint8_t>(10 * impression));
  };
}

/* Its 57 x 46 working image, worked out by hand. Transposed, the row steps
 * run along the 80 columns and the column step down the 64 rows; the base
 * and the steps stay separate through the area averaging (whole numbers pass
 * the floor). Positions count 1024 parts per source pixel.
 * Columns: span 81920 / 57 = 1437, rounding 718. Output column 24 starts at
 * 34488 = 33 x 1024 + 696: 328 parts of column 33, then 1109 parts of 34 and
 * 35, so (718 + 1109 x 46) / 1437 = 51732 / 1437 = 36 exactly. Output column
 * 47 starts at 67539 = 65 x 1024 + 979: 45 parts of 65, 1024 of 66, 368 of
 * 67, so 46 + (718 + 368 x 41) / 1437 = 46 + 15806 / 1437 = 46 + 10, one
 * part short of 11. Between and beyond the steps the columns are flat: 0 up
 * to column 23, 46 from 25 to 46, 87 from 48 on.
 * Rows: span 65536 / 46 = 1424, rounding 712. Output row 23 starts at
 * 32752 = 31 x 1024 + 1008: 16 parts of row 31, then 1024 of row 32 and 384
 * of row 33, so (712 + 1408 x 60) / 1424 = 59; rows up to 22 are 0, rows
 * from 24 on 60. */
inline Bytes vu520StepWorking(uint8_t base) {
  auto along = [](size_t c) { return c <= 23 ? 0 : c == 24 ? 36 : c <= 46 ? 46 : c == 47 ? 56 : 87; };
  auto down = [](size_t r) { return r <= 22 ? 0 : r == 23 ? 59 : 60; };
  Bytes out(57 * 46);
  for (size_t r = 0; r < 46; ++r)
    for (size_t c = 0; c < 57; ++c) out[r * 57 + c] = static_cast<uint8_t>(base + along(c) + down(r));
  return out;
}

class MohG3 : public testing::Test, protected MohModuleLink {
 protected:
  void SetUp() override {
    m_top = storetest::makeTempDir("moh_g3");
    ASSERT_FALSE(m_top.empty());
    ASSERT_EQ(MOHStorePaths::setPrefix(m_top.c_str()), 0u);
    ASSERT_EQ(LocalStorage_MOH::setKeyFilePath((m_top + "/no-key-file").c_str()), 0u);
  }
  void TearDown() override {
    m_second.reset();
    disconnectModule();
    FPModulePublicKey::set(nullptr, 0);
    MOHStorePaths::setPrefix(nullptr);
    LocalStorage_MOH::setKeyFilePath(nullptr);
    std::error_code ec;
    fs::remove_all(m_top, ec);
  }

  void connect(const Rig& s) {
    SimModuleConfig c;
    c.version = hex("01 00 00 0B");
    std::string error;
    ASSERT_TRUE(c.set("module.kind", "moh", &error)) << error;
    ASSERT_TRUE(c.set("moh.raw_width", std::to_string(s.rawWidth), &error)) << error;
    ASSERT_TRUE(c.set("moh.raw_height", std::to_string(s.rawHeight), &error)) << error;
    ASSERT_NO_FATAL_FAILURE(connectModule(c, s.serial, s.cosType, s.fpClass));
    m_fp = dynamic_cast<FPAPI_MOHG3Base*>(m_ctx->instance->fpAPI());
    ASSERT_NE(m_fp, nullptr);
  }

  void setting(const char* key, const char* value) {
    m_module->update([&](SimFpModule& m) { m.config().extra[key] = value; });
  }
  uint32_t enrol(uint64_t index, FPAPI* fp = nullptr) {
    _COSAPI_EnrollFPMessage message{{COSAPI_FP_INDEX, index, 0}, 3, 1, 1, 1};
    return (fp ? fp : m_fp)->enrollFP(h(), nullptr, &message);
  }
  uint32_t poll(_COSAPI_FPRecord* out = nullptr) { return m_fp->getEnrollFPState(h(), nullptr, nullptr, out); }

  std::string recordFile(unsigned long index) const {
    char name[16];
    std::snprintf(name, sizeof name, "%08lu", index);
    return MOHStorePaths::templateRoot() + name;
  }
  std::string decisionFile() const {
    std::string dir;
    EXPECT_EQ(m_fp->get_decision_data_file_dir(dir), 0u);
    return dir + MOHDecisionData::kFileName;
  }
  void storeRecord(unsigned long index, const Bytes& tpl) {
    MOHRecord* r = nullptr;
    ASSERT_EQ(LocalStorage_MOH::initMOHRecord(tpl.data(), tpl.size(), &r), 0u);
    LocalStorage_MOH store(MOHStorePaths::templateRoot());
    EXPECT_EQ(store.writeRecord(index, r), 0u);
    LocalStorage_MOH::freeMOHRecord(r);
  }
  Bytes storedTemplate(unsigned long index) {
    MOHRecord* r = nullptr;
    if (LocalStorage_MOH::readRecord(recordFile(index).c_str(), &r) != 0u) return {};
    Bytes out(r->templateData(), r->templateData() + r->templateLength());
    EXPECT_EQ(r->type(), 2u);
    LocalStorage_MOH::freeMOHRecord(r);
    return out;
  }

  FakeMOHAlgorithm m_algo;
  FakeMOHAlgorithm::Installed m_installed{m_algo};
  std::string m_top;
  FPAPI_MOHG3Base* m_fp = nullptr;
  std::unique_ptr<FPAPI_MOHG3Base> m_second;
};

/* The sensor's images drawn from the algorithm fixture's synthetic prints.
 * A raw image of `width` x `height` is later brought to the working size, so
 * its ridge period is scaled with it to land near the 5 pixels of the small
 * sensors' working images. */
inline SimFingerImages::Source syntheticPrints(double workingWidth) {
  return [workingWidth](uint32_t finger, uint32_t impression, size_t width, size_t height) {
    return SimFingerImages::synthetic(finger, impression, width, height,
                                      5.0 * static_cast<double>(std::max(width, height)) / workingWidth);
  };
}

inline const Bytes kStart{0x20, 0x01}, kFetch{0x21}, kStop{0xF2};

}  // namespace mohtest

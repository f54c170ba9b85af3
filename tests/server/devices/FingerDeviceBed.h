/*
 * What the fingerprint device tests share: a temporary directory with the host
 * store under it, the service's device configuration written there, and the
 * configuration and device manager made from it. The simulated modules sign
 * with the simulators' default SM2 key, which the configuration trusts unless
 * a test says otherwise.
 */
#ifndef KO_TESTS_SERVER_FINGERDEVICEBED_H
#define KO_TESTS_SERVER_FINGERDEVICEBED_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SimModuleConfig.h"
#include "SimSm2.h"
#include "TestHex.h"
#include "deviceConfig.h"
#include "deviceManager.h"

/* The public key, as configuration hex, of an SM2 private key in hex. */
inline std::string simPublicKeyHex(const char* privateHex = kSimDefaultSm2Private) {
  return lowerHex(*SimSm2::publicKey(*SimFromHex(privateHex)));
}

/* The device configuration file's text. */
struct DevConfText {
  std::string hwType = "usb";
  std::vector<uint32_t> types = {56};
  std::vector<std::string> paths;
  std::string verifyKey = simPublicKeyHex();
  std::string moduleKey = simPublicKeyHex();
  int baudrate = 115200;

  std::string json() const {
    std::string t = "{\"hw_type\": \"" + hwType + "\", \"support_pids\": [513], \"usb_support_types\": [";
    for (size_t i = 0; i < types.size(); ++i) t += (i ? ", " : "") + std::to_string(types[i]);
    t += "], \"uart_baudrate\": " + std::to_string(baudrate) + ", \"uart_paths\": [";
    for (size_t i = 0; i < paths.size(); ++i) t += std::string(i ? ", " : "") + "\"" + paths[i] + "\"";
    t += "]";
    if (!verifyKey.empty()) t += ", \"device_verify_pubkey\": \"" + verifyKey + "\"";
    if (!moduleKey.empty()) t += ", \"module_pubkey\": \"" + moduleKey + "\"";
    return t + "}";
  }
};

class FingerDeviceBed : public testing::Test {
 protected:
  void SetUp() override {
    std::string dir = ::testing::TempDir() + "fingerdev.XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    m_dir = dir;
    m_path = m_dir + "/devconf";
    m_root = m_dir + "/storage/";
  }
  void TearDown() override {
    m_manager.reset();
    m_config.reset();
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  /* Writes the configuration file and reads it (the previous one goes). */
  deviceConfig* config(const DevConfText& text = {}) {
    std::ofstream(m_path, std::ios::trunc) << text.json();
    m_config = std::make_unique<deviceConfig>(m_path.c_str());
    return m_config.get();
  }
  /* A manager of that configuration; its host store under the temporary
   * directory, or the service's own when `ownStore` is false. */
  deviceManager* manager(const DevConfText& text = {}, bool ownStore = true) {
    deviceConfig* c = config(text);
    m_manager = ownStore ? std::make_unique<deviceManager>(c, m_root.c_str()) : std::make_unique<deviceManager>(c);
    return m_manager.get();
  }

  std::string m_dir;   // the temporary directory
  std::string m_path;  // the configuration file in it
  std::string m_root;  // the host store under it
  std::unique_ptr<deviceConfig> m_config;
  std::unique_ptr<deviceManager> m_manager;
};

#endif

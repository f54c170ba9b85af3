/*
 * SkfTokenFixture: a simulated SKF token on an emulated USB bus, reached as
 * the library reaches one: DeviceIo_EnumDevice_Ex and DeviceIo_Connect_Ex on
 * the vendor-class transport (libusb over usbdevfs), a BaseAPIEx_WBFKey and
 * the smart-token object of the test's parameter on the handle:
 *   UKey      library type 169 (transport type 105), SKFAPI_SKFUKey;
 *   UartUKey  library type 193 (transport type 115), SKFAPI_SKFUartUKey,
 *             the APDU inside a module frame.
 * Needs ko_add_gtest(... UMOCKDEV).
 */
#ifndef KO_TESTS_SKF_TOKENFIXTURE_H
#define KO_TESTS_SKF_TOKENFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "COSAPI_Records.h"
#include "COSCommon.h"
#include "SKFAPI.h"
#include "SimSkfToken.h"
#include "SimUsbTestbed.h"

enum class SkfLink { UKey, UartUKey };

std::string SkfLinkName(const testing::TestParamInfo<SkfLink>& info);
SimBytes SkfHex(const char* text);

class SkfTokenFixture : public testing::TestWithParam<SkfLink> {
 protected:
  void SetUp() override;
  void TearDown() override;

  /* A new object of the parameter's class on `transport`. */
  std::unique_ptr<SKFAPI> makeObject(BaseAPIEx_WBFKey* transport) const;

  /* An empty container "keys" (id 1) in application 1 of `token`. */
  static void addContainer(SimSkfToken& token);

  /* Another token on the same bus at `address` (not 7), connected on the
   * parameter's link; its handle, disconnected in TearDown. */
  void* addPeer(SimSkfToken& token, uint8_t address);

  /* The APDUs the token received, oldest first. */
  std::vector<SimBytes> apdus() const;
  /* The last APDU the token received (empty when none). */
  SimBytes lastApdu() const;
  /* Bytes [at, at + n) and the last n bytes of the last APDU (clamped). */
  SimBytes lastApduPart(size_t at, size_t n) const;
  SimBytes lastApduEnd(size_t n) const;

  SimUsbTestbed m_bed;
  SimSkfToken m_token;
  SimUsbDevice* m_device = nullptr;
  void* m_handle = nullptr;
  BaseAPIEx_WBFKey m_link;
  std::unique_ptr<SKFAPI> m_api;
  std::vector<void*> m_peerHandles;

 private:
  SimUsbLayout layout(uint8_t address) const;
};

#endif

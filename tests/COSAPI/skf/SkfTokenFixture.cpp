#include "SkfTokenFixture.h"

#include <algorithm>

#include "DeviceIo.h"
#include "SKFAPI_SKFUKey.h"
#include "SKFAPI_SKFUartUKey.h"

namespace {
constexpr uint16_t kUKeyPid = 0x100B;      // transport type 105: library types 169, 170, 171, 176
constexpr uint16_t kUartUKeyPid = 0x100D;  // transport type 115: library types 190 .. 193
constexpr _DEV_DEVTYPE kUKeyTransport = static_cast<_DEV_DEVTYPE>(105);
constexpr _DEV_DEVTYPE kUartUKeyTransport = static_cast<_DEV_DEVTYPE>(115);
}  // namespace

std::string SkfLinkName(const testing::TestParamInfo<SkfLink>& info) {
  return info.param == SkfLink::UKey ? "UKey" : "UartUKey";
}

SimBytes SkfHex(const char* text) { return SimFromHex(text).value(); }

void SkfTokenFixture::SetUp() {
  ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
  const bool uart = GetParam() == SkfLink::UartUKey;
  m_device = m_bed.addDevice(layout(7), SimUsbDevice::wrapperFramer(),
                             uart ? m_token.uartHandler() : m_token.wbfHandler());
  ASSERT_NE(m_device, nullptr);

  _DEV_ENUM_ELEMENT records[4];
  uint32_t count = 4;
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DEVIO_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(records[0].devType, uart ? kUartUKeyTransport : kUKeyTransport);
  ASSERT_EQ(DeviceIo_Connect_Ex(&records[0], nullptr, &m_handle), DEVIO_OK);
  m_api = makeObject(&m_link);
}

SimUsbLayout SkfTokenFixture::layout(uint8_t address) const {
  SimUsbLayout layout;
  layout.pid = GetParam() == SkfLink::UartUKey ? kUartUKeyPid : kUKeyPid;
  layout.address = address;
  SimUsbInterface vendor;
  vendor.endpoints = {{0x01, 0x02}, {0x81, 0x02}};
  layout.interfaces.push_back(vendor);
  return layout;
}

void SkfTokenFixture::addContainer(SimSkfToken& token) {
  token.update([](SimSkfToken& t) {
    SimSkfContainer c;
    c.id = 1;
    c.name = "keys";
    t.state().app(1)->containers.push_back(c);
    return 0;
  });
}

void* SkfTokenFixture::addPeer(SimSkfToken& token, uint8_t address) {
  const bool uart = GetParam() == SkfLink::UartUKey;
  SimUsbDevice* device = m_bed.addDevice(layout(address), SimUsbDevice::wrapperFramer(),
                                         uart ? token.uartHandler() : token.wbfHandler());
  if (!device) return nullptr;
  _DEV_ENUM_ELEMENT records[4];
  uint32_t count = 4;
  if (DeviceIo_EnumDevice_Ex(nullptr, records, &count) != DEVIO_OK) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    void* handle = nullptr;
    if (device->path() == records[i].path && DeviceIo_Connect_Ex(&records[i], nullptr, &handle) == DEVIO_OK) {
      m_peerHandles.push_back(handle);
      return handle;
    }
  }
  return nullptr;
}

void SkfTokenFixture::TearDown() {
  for (void* h : m_peerHandles) EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DEVIO_OK);
  m_api.reset();
  if (m_handle) {
    EXPECT_EQ(DeviceIo_DisConnect_Ex(m_handle, nullptr), DEVIO_OK);
  }
}

std::unique_ptr<SKFAPI> SkfTokenFixture::makeObject(BaseAPIEx_WBFKey* transport) const {
  if (GetParam() == SkfLink::UartUKey) return std::make_unique<SKFAPI_SKFUartUKey>(transport);
  return std::make_unique<SKFAPI_SKFUKey>(transport);
}

std::vector<SimBytes> SkfTokenFixture::apdus() const {
  std::vector<SimBytes> out;
  for (const auto& r : m_token.history()) out.push_back(r.apdu);
  return out;
}

SimBytes SkfTokenFixture::lastApdu() const {
  auto h = m_token.history();
  return h.empty() ? SimBytes{} : h.back().apdu;
}

SimBytes SkfTokenFixture::lastApduPart(size_t at, size_t n) const {
  const SimBytes a = lastApdu();
  at = std::min(at, a.size());
  n = std::min(n, a.size() - at);
  return SimBytes(a.begin() + static_cast<long>(at), a.begin() + static_cast<long>(at + n));
}

SimBytes SkfTokenFixture::lastApduEnd(size_t n) const {
  const SimBytes a = lastApdu();
  n = std::min(n, a.size());
  return SimBytes(a.end() - static_cast<long>(n), a.end());
}

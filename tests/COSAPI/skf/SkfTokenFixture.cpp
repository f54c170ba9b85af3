/*
 * Connects the library to a simulated SKF token over the test parameter's real device I/O boundary
 * and keeps the transport and SKF object that tests drive. SetUp picks one connect helper. The
 * vendor-class USB links enumerate, connect and build the object themselves on m_link. The other
 * links connect a handle and let COSAPI_Inner_InitContext create the transport and object inside
 * m_context. TearDown releases all of this in reverse. The remaining helpers read the token's
 * recorded history as APDUs and slices, and predict each link's framing of a request for
 * comparison.
 */
#include "SkfTokenFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BaseAPIEx_7315Tevrak.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "CmdCryptParam.h"
#include "DeviceIo.h"
#include "RecvParser_SKF.h"
#include "SKFAPI_7315Tevrak.h"
#include "SKFAPI_SKFKey.h"
#include "SKFAPI_SKFSerial.h"
#include "SKFAPI_SKFUKey.h"
#include "SKFAPI_SKFUartUKey.h"
#include "SimKrvnWrapper.h"
#include "USBWBF_VendorId.h"

namespace {
constexpr uint16_t kUKeyPid = 0x100B;      // transport type 105: library types 169, 170, 171, 176
constexpr uint16_t kUartUKeyPid = 0x100D;  // transport type 115: library types 190 .. 193
constexpr _DEV_DEVTYPE kUKeyTransport = static_cast<_DEV_DEVTYPE>(105);
constexpr _DEV_DEVTYPE kUartUKeyTransport = static_cast<_DEV_DEVTYPE>(115);
constexpr _DEV_DEVTYPE kHidTransport = static_cast<_DEV_DEVTYPE>(35);
constexpr _DEV_DEVTYPE kSerialTransport = static_cast<_DEV_DEVTYPE>(20);
constexpr uint64_t kHidExchangeMs = 10000;

/* An object whose opened token could not be made. */
template <class Base, class Transport>
class Incomplete : public Base {
 public:
  // The base is built normally, then its m_token is reset, leaving an object as if opening had
  // failed.
  explicit Incomplete(Transport* transport) : Base(transport) { this->m_token.reset(); }
};

template <class Api, class Transport>
std::unique_ptr<SKFAPI> make(BaseAPIEx* transport, bool complete) {
  // transport must really be a Transport, because static_cast does not check this.
  auto* t = static_cast<Transport*>(transport);
  if (complete) return std::make_unique<Api>(t);
  return std::make_unique<Incomplete<Api, Transport>>(t);
}
}  // namespace

// Supplies gtest's per-parameter suffix for test names; the fallback is reached only for a value
// outside the enumeration.
std::string SkfLinkName(const testing::TestParamInfo<SkfLink>& info) {
  switch (info.param) {
    case SkfLink::UKey: return "UKey";
    case SkfLink::UartUKey: return "UartUKey";
    case SkfLink::Hid: return "Hid";
    case SkfLink::HidMos: return "HidMos";
    case SkfLink::Serial: return "Serial";
    case SkfLink::SerialKeyed: return "SerialKeyed";
    case SkfLink::Radio: return "Radio";
  }
  return "Unknown";
}

std::vector<SkfLink> SkfUKeyLinks() { return {SkfLink::UKey, SkfLink::UartUKey}; }

std::vector<SkfLink> SkfBindingLinks() {
  return {SkfLink::Hid, SkfLink::HidMos, SkfLink::Serial, SkfLink::SerialKeyed, SkfLink::Radio};
}

SimBytes SkfHex(const char* text) { return SimFromHex(text).value(); }

// Requires at + n ≤ b.size().
SimBytes SkfSlice(const SimBytes& b, size_t at, size_t n) {
  return SimBytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

SimBytes SkfCat(std::initializer_list<SimBytes> parts) {
  SimBytes out;
  for (const SimBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Most significant byte first: 0x01020304 gives 01 02 03 04.
SimBytes SkfBe32(uint32_t v) {
  return SimBytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v)};
}

// memset marks the blob whatever its field layout; the other fields take their marks from their
// initialisers.
SkfOutputs::SkfOutputs() { std::memset(&blob, 0x5A, sizeof blob); }

const SimSessionKey& SkfChannelKey() {
  // Built once, on the first call. connectSerial hands this same key to both the transport and the
  // token, and wireOf uses it for keyed frames.
  static const SimSessionKey key{SkfHex("0123456789ABCDEFFEDCBA9876543210"), SkfHex("00112233445566778899AABBCCDDEEFF")};
  return key;
}

void SkfTokenFixture::SetUp() {
  // A failing ASSERT inside a connect helper returns only from that helper, but gtest still
  // records the fatal failure.
  ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
  switch (GetParam()) {
    case SkfLink::UKey:
    case SkfLink::UartUKey: connectUKey(); break;
    case SkfLink::Hid: connectHid(false); break;
    case SkfLink::HidMos: connectHid(true); break;
    case SkfLink::Serial: connectSerial(false); break;
    case SkfLink::SerialKeyed: connectSerial(true); break;
    case SkfLink::Radio: connectRadio(); break;
  }
}

void SkfTokenFixture::connectUKey() {
  const bool uart = GetParam() == SkfLink::UartUKey;
  // The main device sits at address 7; addPeer places other tokens at other addresses on the same
  // bus.
  m_device = m_bed.addDevice(layout(7), SimUsbDevice::wrapperFramer(),
                             uart ? m_token.uartHandler() : m_token.wbfHandler());
  ASSERT_NE(m_device, nullptr);

  _DEV_ENUM_ELEMENT records[4];
  uint32_t count = 4;
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DEVIO_OK);
  // Exactly one device must be listed, and its transport type confirms that the pid chosen in
  // layout was recognised.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(records[0].devType, uart ? kUartUKeyTransport : kUKeyTransport);
  ASSERT_EQ(DeviceIo_Connect_Ex(&records[0], nullptr, &m_handle), DEVIO_OK);
  // These links bypass the context. The fixture owns the link object and the SKF object made on
  // it, and m_api only borrows from m_own.
  m_transport = &m_link;
  m_own = makeObject(&m_link);
  m_api = m_own.get();
}

SimUsbLayout SkfTokenFixture::layout(uint8_t address) const {
  SimUsbLayout layout;
  // The pid decides which transport type enumeration reports.
  layout.pid = GetParam() == SkfLink::UartUKey ? kUartUKeyPid : kUKeyPid;
  layout.address = address;
  SimUsbInterface vendor;
  vendor.endpoints = {{0x01, 0x02}, {0x81, 0x02}};
  layout.interfaces.push_back(vendor);
  return layout;
}

void SkfTokenFixture::answerWith(uint8_t ins, SimBytes data) {
  // The handler keeps its own copy of data and replaces any earlier handler for ins.
  m_token.update([ins, data](SimSkfToken& t) {
    t.setHandler(ins, [data](SimSkfToken&, const SimSkfApdu&) { return SimSkfAnswer{data, 0x9000}; });
    return 0;
  });
}

void SkfTokenFixture::addContainer(SimSkfToken& token) {
  token.update([](SimSkfToken& t) {
    SimSkfContainer c;
    c.id = 1;
    c.name = "keys";
    // Application 1 must already exist in the token's state.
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
  // The new device is matched by path because the main device is listed too. Any failure gives
  // nullptr, and only a connected handle is recorded for TearDown.
  for (uint32_t i = 0; i < count; ++i) {
    void* handle = nullptr;
    if (device->path() == records[i].path && DeviceIo_Connect_Ex(&records[i], nullptr, &handle) == DEVIO_OK) {
      m_peerHandles.push_back(handle);
      return handle;
    }
  }
  return nullptr;
}

void SkfTokenFixture::connectHid(bool trailer) {
  SimHidReportFormat format;
  format.channelByte = 0xD0;
  m_hid = std::make_unique<SimHidDevice>(m_bed.testbed(),
                                         SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, 0x0F21, 1, 12), format,
                                         m_token.hidHandler());
  ASSERT_TRUE(m_hid->ok()) << m_hid->error();
  SimHidDevice::Faults faults;
  faults.trailer = trailer;
  m_hid->setFaults(faults);
  _DEV_ENUM_ELEMENT record{};
  record.devType = kHidTransport;
  std::snprintf(record.path, sizeof record.path, "%s", m_hid->path().c_str());
  ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &m_handle), DEVIO_OK);
  // COS type 140 is chosen with the trailing report and 9 without. The timeout is set afterwards
  // because the transport comes from the context.
  initContext(trailer ? 140 : 9);
  if (m_transport) static_cast<BaseAPIEx_HIDKey*>(m_transport)->setExchangeTimeoutMs(kHidExchangeMs);
}

void SkfTokenFixture::connectSerial(bool keyed) {
  m_port = SimSerialPort::openPty(SimSerialPort::moduleFramer(), m_token.serialResponder());
  ASSERT_TRUE(m_port);
  _DEV_ENUM_ELEMENT record{};
  record.devType = kSerialTransport;
  std::snprintf(record.path, sizeof record.path, "%s", m_port->path().c_str());
  ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &m_handle), DEVIO_OK);
  initContext(195);
  // The key setup needs the transport that the context made. IV and key are both SM4 CBC, and the
  // token gets the same key so that both ends treat the channel alike.
  if (keyed && m_transport) {
    const SimSessionKey& key = SkfChannelKey();
    CmdCryptSession& session = static_cast<BaseAPIEx_SerialFPModule*>(m_transport)->crypt();
    ASSERT_EQ(session.setIV(key.iv.data(), 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
    ASSERT_EQ(session.setKey(key.key.data(), 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
    m_token.setChannelKey(key);
  }
}

void SkfTokenFixture::connectRadio() {
  // Each request is answered with status 0 and whatever the token's payload handler returns for
  // its payload.
  m_radio = std::make_unique<SimRadioDevice>(
      114, [answer = m_token.payloadHandler()](const SimRadioDevice::Request& request) {
        return SimRadioDevice::Reply{0, answer(request.payload)};
      });
  // The radio layer must register with device I/O before its element can be connected.
  ASSERT_EQ(m_radio->layer().registerStatus(), DEVIO_OK);
  const _DEV_ENUM_ELEMENT element = m_radio->layer().element();
  ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &m_handle), DEVIO_OK);
  initContext(188);
}

void SkfTokenFixture::initContext(uint32_t cosType) {
  ASSERT_EQ(COSAPI_Inner_InitContext(&m_context, m_handle, static_cast<_COSAPI_COSTYPE>(cosType)), COS_OK);
  ASSERT_NE(m_context, nullptr);
  // Here both pointers are borrowed from the context, and m_own stays empty.
  m_transport = m_context->instance->baseAPI();
  m_api = m_context->instance->skfAPI();
  ASSERT_NE(m_transport, nullptr);
  ASSERT_NE(m_api, nullptr);
}

void SkfTokenFixture::TearDown() {
  // Peers go first, then the owned object, then the context before the handle it was made on. The
  // radio device is released only after its handle is disconnected.
  for (void* h : m_peerHandles) EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DEVIO_OK);
  m_peerHandles.clear();
  m_own.reset();
  m_api = nullptr;
  if (m_context) COSAPI_Inner_FreeContext(m_context);
  m_context = nullptr;
  if (m_handle) {
    EXPECT_EQ(DeviceIo_DisConnect_Ex(m_handle, nullptr), DEVIO_OK);
  }
  m_handle = nullptr;
  m_radio.reset();
}

bool SkfTokenFixture::onBindingLink() const {
  return GetParam() != SkfLink::UKey && GetParam() != SkfLink::UartUKey;
}

std::unique_ptr<SKFAPI> SkfTokenFixture::makeObject(BaseAPIEx* transport, bool complete) const {
  switch (GetParam()) {
    case SkfLink::UKey: return make<SKFAPI_SKFUKey, BaseAPIEx_WBFKey>(transport, complete);
    case SkfLink::UartUKey: return make<SKFAPI_SKFUartUKey, BaseAPIEx_WBFKey>(transport, complete);
    case SkfLink::Hid:
    case SkfLink::HidMos: return make<SKFAPI_SKFKey, BaseAPIEx_HIDKey>(transport, complete);
    case SkfLink::Serial:
    case SkfLink::SerialKeyed: return make<SKFAPI_SKFSerial, BaseAPIEx_SerialFPModule>(transport, complete);
    case SkfLink::Radio: return make<SKFAPI_7315Tevrak, BaseAPIEx_7315Tevrak>(transport, complete);
  }
  return nullptr;
}

SimBytes SkfTokenFixture::wireOf(const SimBytes& apdu) const {
  switch (GetParam()) {
    // UKey wraps the APDU, and UartUKey wraps a module frame around it. Serial sends the bare
    // frame, and SerialKeyed builds it with the channel key. The HID and radio links keep the APDU
    // unchanged.
    case SkfLink::UKey: return SimKrvnWrapper::wrap(apdu).value();
    case SkfLink::UartUKey: return SimKrvnWrapper::wrap(SimModuleFrame::build(apdu).value()).value();
    case SkfLink::Serial: return SimModuleFrame::build(apdu).value();
    case SkfLink::SerialKeyed: return SimModuleFrame::build(apdu, &SkfChannelKey()).value();
    default: return apdu;
  }
}

SimBytes SkfTokenFixture::rawOf(const SimBytes& bytes) const {
  // Even on SerialKeyed, this frame is built without the channel key.
  return rawOverhead() ? SimModuleFrame::build(bytes).value() : bytes;
}

size_t SkfTokenFixture::rawOverhead() const {
  switch (GetParam()) {
    case SkfLink::UartUKey:
    case SkfLink::Serial:
    // Only the links that carry a module frame report its overhead.
    case SkfLink::SerialKeyed: return SimModuleFrame::kOverhead;
    default: return 0;
  }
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
  // For a 10-byte APDU, at 8 and n 5 give bytes 8 and 9; an at past the end gives an empty result.
  at = std::min(at, a.size());
  n = std::min(n, a.size() - at);
  return SimBytes(a.begin() + static_cast<long>(at), a.begin() + static_cast<long>(at + n));
}

SimBytes SkfTokenFixture::lastApduEnd(size_t n) const {
  const SimBytes a = lastApdu();
  n = std::min(n, a.size());
  // An n larger than the APDU returns the whole APDU.
  return SimBytes(a.end() - static_cast<long>(n), a.end());
}

SimBytes SkfTokenFixture::lastCommandData(bool case4) const {
  const SimBytes a = lastApdu();
  // The extended header is CLA INS P1 P2 plus a three-byte Lc (7 bytes), with two Le bytes added
  // for case 4. For example, a 25-byte case 4 APDU yields its 16 data bytes from offset 7, and
  // anything shorter than tail yields empty.
  const size_t tail = 7 + (case4 ? 2 : 0);
  return a.size() < tail ? SimBytes{} : SkfSlice(a, 7, a.size() - tail);
}

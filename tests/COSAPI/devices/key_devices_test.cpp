// Device management of the HID keys through the entry layer: COSAPI_Connect
// of the key's library type on an emulated HID device (libusb over
// usbdevfs), answered by the simulated key (SimApduKey) in KRVN reports on
// channel C0 or, for the legacy key, F1 / F2 reports of 255 bytes without a
// channel byte. Every APDU goes through the real Core, transport and report
// layer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "COSAPI.h"
#include "COSCommon.h"
#include "BaseAPIEx_Bluetooth.h"
#include "BaseAPIEx_HIDEWallet.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_Bluetooth.h"
#include "DevAPI_HIDEWallet.h"
#include "DevAPI_HIDKey.h"
#include "DevAPI_HIDLegacyKey.h"
#include "DevAPI_ModuleKey.h"
#include "DevAPI_SKFKey.h"
#include "DevAPI_SKFSerial.h"
#include "DevAPI_SKFUKey.h"
#include "DevAPI_SKFUartUKey.h"
#include "FPAPI_HIDMOSSKFModule.h"
#include "FPAPI_Key.h"
#include "FPAPI_ModuleKey.h"
#include "FPAPI_SKFKey.h"
#include "FPAPI_SKFSerial.h"
#include "FPAPI_SKFUKey.h"
#include "FPAPI_SKFUartUKey.h"
#include "SKFAPI_SKFKey.h"
#include "SKFAPI_SKFSerial.h"
#include "SKFAPI_SKFUKey.h"
#include "SKFAPI_SKFUartUKey.h"
#include "SimSerialPort.h"
#include "SimSkfToken.h"
#include "LibraryConnection.h"
#include "SimApduKey.h"
#include "SimHidDevice.h"
#include "SimUsbTestbed.h"
#include "USBWBF_VendorId.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Parses spaced hex text into bytes and unwraps the result, so every literal in these tests must
// be valid hex.
Bytes hex(const char* text) { return SimFromHex(text).value(); }

// Library types of the HID key, the module key and the legacy key; the KeyCores table shows they
// build DevAPI_HIDKey, DevAPI_ModuleKey and DevAPI_HIDLegacyKey.
constexpr uint32_t kQuenby = 7;
constexpr uint32_t kModuleKey = 16;
constexpr uint32_t kLegacy = 70;

// Legacy reports from host to key start F1 and those from key to host F2. They carry no channel
// byte and are 255 bytes long; the legacy serial test checks every written report against this.
SimHidReportFormat legacyFormat() {
  SimHidReportFormat f;
  f.hostPrefix = {0xF1};
  f.devicePrefix = {0xF2};
  f.channel = false;
  f.size = 255;
  return f;
}

// Fixture for one connected key: a HID device on the emulated USB testbed, answered by SimApduKey,
// and the library connection opened on its path.
class KeyDevice : public testing::Test {
 protected:
  // Needs the umockdev wrapper. Builds the device at the given USB address, opens the library on
  // it, then drops the connect's APDUs so tests count only their own. Tests that reconnect in a
  // loop first close the connection, then reset the device, and pass a new address each time.
  void connect(uint32_t cosType, SimHidReportFormat format = SimHidReportFormat(), uint8_t address = 12) {
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    device = std::make_unique<SimHidDevice>(bed.testbed(), SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, 0x0F21, 1, address),
                                            format, key.hidHandler());
    ASSERT_TRUE(device->ok()) << device->error();
    ASSERT_EQ(conn.open(cosType, device->path()), COS_OK);
    key.clearApdus();
  }
  // Returns the APDUs the key got since the last call and empties the list, so consecutive checks
  // each see only their own exchange.
  std::vector<Bytes> sent() {
    auto out = key.apdus();
    key.clearApdus();
    return out;
  }
  DevAPI* dev() const { return conn.instance()->devAPI(); }

  // Members are destroyed in reverse order, so the connection goes before the device and the
  // testbed.
  SimUsbTestbed bed;
  SimApduKey key;
  std::unique_ptr<SimHidDevice> device;
  LibraryConnection conn;
};

TEST_F(KeyDevice, SerialOfTheHidKeyIsReplyBytes9To16Raw) {
  connect(kQuenby);
  _COSAPI_DevInfo info{};
  ASSERT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, 0, &info), COS_OK);
  EXPECT_TRUE(device->messages().empty());  // mask 0: no report written

  ASSERT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, COSAPI_DEVINFO_SN, &info), COS_OK);
  // The HID key asks for the serial with a seven-byte APDU, against the five-byte one of the
  // legacy key.
  EXPECT_EQ(sent(), std::vector<Bytes>{hex("80 30 00 00 00 00 19")});
  // The eight serial bytes are copied as they came, and the rest of the 32-byte field stays zero.
  EXPECT_EQ(Bytes(info.serialNumber, info.serialNumber + 32), [] {
    Bytes b = hex("11 22 33 44 55 66 77 88");
    b.resize(32, 0);
    return b;
  }());
  const Bytes first = device->reports().at(0);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 5), hex("4B 52 56 4E C0"));
}

TEST_F(KeyDevice, LegacySerialIsHexTextOverItsOwnReports) {
  connect(kLegacy, legacyFormat());
  _COSAPI_DevInfo info{};
  ASSERT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, COSAPI_DEVINFO_SN, &info), COS_OK);
  // Same instruction 30, in the short five-byte form.
  EXPECT_EQ(sent(), std::vector<Bytes>{hex("80 30 00 00 19")});
  EXPECT_STREQ(reinterpret_cast<const char*>(info.serialNumber), "1122334455667788");
  // Bytes 9 to 16 of this 17-byte answer, AB CD EF 01 23 45 67 89, become the uppercase text
  // ABCDEF0123456789 with its terminator.
  key.answer(0x30, hex("00 01 02 03 04 05 06 07 08 AB CD EF 01 23 45 67 89"));
  ASSERT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, COSAPI_DEVINFO_SN, &info), COS_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.serialNumber), "ABCDEF0123456789");
  // Every report written, not only the first, keeps the legacy size and the host prefix.
  for (const Bytes& r : device->reports()) {
    EXPECT_EQ(r.size(), 255u);
    EXPECT_EQ(r[0], 0xF1);
  }
}

TEST_F(KeyDevice, ShortSerialReplyIsRefusedWithTheClassCode) {
  struct Case {
    uint32_t cosType;
    bool legacy;
    uint32_t want;
  } cases[] = {{kQuenby, false, COS_ERR_RECEIVE_DATA_INVALID}, {kLegacy, true, COS_ERR_UNKOWN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cosType);
    conn.close();
    device.reset();
    connect(c.cosType, c.legacy ? legacyFormat() : SimHidReportFormat(), static_cast<uint8_t>(20 + c.legacy));
    // Cuts the answer to instruction 30 to 16 bytes, one short of the 17 the serial needs; it is
    // set back to 25 at the end of each pass.
    key.limitReply(0x30, 16);
    _COSAPI_DevInfo info{};
    // Filled with 5A, so any partial write would show in the first byte.
    std::memset(info.serialNumber, 0x5A, sizeof info.serialNumber);
    EXPECT_EQ(dev()->getDeviceInfo(conn.handle(), nullptr, COSAPI_DEVINFO_SN, &info), c.want);
    EXPECT_EQ(info.serialNumber[0], 0x5A);  // nothing written
    key.limitReply(0x30, 25);
  }
}

TEST_F(KeyDevice, WriteSerialAndChallenge) {
  connect(kQuenby);
  const Bytes sn = hex("53 4E 30 31 32 33");
  ASSERT_EQ(COSAPI_FPModule_WriteSN(conn.ctx, nullptr, sn.data(), sn.size()), COS_OK);
  // The serial goes out as APDU data, with its length 6 in the Lc byte.
  EXPECT_EQ(sent(), std::vector<Bytes>{hex("80 38 00 00 06 53 4E 30 31 32 33")});
  EXPECT_EQ(key.serial(), sn);
  // A null serial is refused even with a non-zero length.
  EXPECT_EQ(COSAPI_FPModule_WriteSN(conn.ctx, nullptr, nullptr, 4), COS_ERR_ARGUMENTBAD);

  Bytes challenge(8, 0);
  // A buffer of 7 is too small for the 8-byte challenge. The APDU is still sent, and the length
  // stays at 7 instead of being raised to 8.
  uint64_t length = 7;
  EXPECT_EQ(COSAPI_FPModule_GetChallenge(conn.ctx, nullptr, challenge.data(), &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(sent(), std::vector<Bytes>{hex("00 FA 00 00 00")});
  length = 16;
  challenge.resize(16, 0);
  // With room for 16, the length is cut back to the 8 bytes received.
  ASSERT_EQ(COSAPI_FPModule_GetChallenge(conn.ctx, nullptr, challenge.data(), &length), COS_OK);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(Bytes(challenge.begin(), challenge.begin() + 8), hex("C1 C2 C3 C4 C5 C6 C7 C8"));
  EXPECT_EQ(COSAPI_FPModule_GetChallenge(conn.ctx, nullptr, nullptr, &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_FPModule_GetChallenge(conn.ctx, nullptr, challenge.data(), nullptr), COS_ERR_ARGUMENTBAD);

  // Status word 6D00 to the serial write maps to COS_ERR_COMMAND_INVALID.
  key.answer(0x38, {}, 0x6D00);
  EXPECT_EQ(COSAPI_FPModule_WriteSN(conn.ctx, nullptr, sn.data(), sn.size()), COS_ERR_COMMAND_INVALID);
}

TEST_F(KeyDevice, RawCommandPassesUnparsed) {
  struct Case {
    uint32_t cosType;
    bool legacy;
  } cases[] = {{kQuenby, false}, {kLegacy, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cosType);
    conn.close();
    device.reset();
    connect(c.cosType, c.legacy ? legacyFormat() : SimHidReportFormat(), static_cast<uint8_t>(24 + c.legacy));
    // A status word the key refuses with comes back as bytes, not as a code.
    const Bytes unknown = hex("80 CA 00 00 00");
    Bytes out(2, 0);
    uint64_t length = 0;
    // A null output buffer asks only for the length, yet the command is still sent, as the two
    // APDUs in sent() show.
    ASSERT_EQ(COSAPI_SendCommand(conn.ctx, nullptr, unknown.data(), unknown.size(), nullptr, &length), COS_OK);
    EXPECT_EQ(length, 2u);
    ASSERT_EQ(COSAPI_SendCommand(conn.ctx, nullptr, unknown.data(), unknown.size(), out.data(), &length), COS_OK);
    EXPECT_EQ(out, hex("6D 00"));
    EXPECT_EQ(sent(), (std::vector<Bytes>{unknown, unknown}));
    length = 1;
    // Too small a buffer leaves the length at 1 instead of reporting the 2 needed.
    EXPECT_EQ(COSAPI_SendCommand(conn.ctx, nullptr, unknown.data(), unknown.size(), out.data(), &length),
              COS_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 1u);
  }
}

TEST_F(KeyDevice, ModuleKeyVersionSerialAndText) {
  connect(kModuleKey);
  _COSAPI_DevInfo info{};
  ASSERT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, COSAPI_DEVINFO_VERSION | COSAPI_DEVINFO_SN | COSAPI_DEVINFO_TEXT,
                                 &info),
            COS_OK);
  // One APDU per mask bit, in the order version, serial, text.
  EXPECT_EQ(sent(), (std::vector<Bytes>{hex("80 3A 00 00 00 00 00"), hex("80 39 00 00 00 00 00"),
                                        hex("FE 77 00 00 00 00 00")}));
  EXPECT_EQ(Bytes(info.version, info.version + 4), hex("01 02 03 04"));
  // Eight serial bytes are copied, followed by a zero.
  EXPECT_EQ(Bytes(info.serialNumber, info.serialNumber + 9), hex("A1 A2 A3 A4 A5 A6 A7 A8 00"));
  EXPECT_STREQ(info.text, "KO module key");

  // A 127-byte text fills the field with its terminator; one more is refused.
  key.answer(0x77, Bytes(127, 'x'));
  // Refilled with 5A, so the terminator after 127 bytes has to be written by the library.
  std::memset(info.text, 0x5A, sizeof info.text);
  ASSERT_EQ(dev()->getDeviceInfo(conn.handle(), nullptr, COSAPI_DEVINFO_TEXT, &info), COS_OK);
  EXPECT_EQ(std::strlen(info.text), 127u);
  key.answer(0x77, Bytes(128, 'x'));
  EXPECT_EQ(dev()->getDeviceInfo(conn.handle(), nullptr, COSAPI_DEVINFO_TEXT, &info), COS_ERR_RECEIVE_DATA_INVALID);
  // Drains the two text queries, so the table below counts only its own APDUs.
  sent();

  struct Case {
    const char* what;
    uint8_t ins;
    size_t replyBytes;
    uint32_t mask;
    std::vector<Bytes> apdus;
  } cases[] = {
      {"3-byte version: the serial is never asked", 0x3A, 3, COSAPI_DEVINFO_VERSION | COSAPI_DEVINFO_SN,
       {hex("80 3A 00 00 00 00 00")}},
      {"7-byte serial", 0x39, 7, COSAPI_DEVINFO_SN, {hex("80 39 00 00 00 00 00")}},
      {"33-byte serial", 0x39, 33, COSAPI_DEVINFO_SN, {hex("80 39 00 00 00 00 00")}},
  };
  // A version answer of 3 bytes stops the query before the serial is asked. Serial answers of 7
  // and of 33 bytes are both refused.
  for (const Case& c : cases) {
    key.answer(c.ins, Bytes(c.replyBytes, 0x77));
    EXPECT_EQ(dev()->getDeviceInfo(conn.handle(), nullptr, c.mask, &info), COS_ERR_RECEIVE_DATA_INVALID) << c.what;
    EXPECT_EQ(sent(), c.apdus) << c.what;
  }
  // The module key has no raw pass-through.
  uint64_t length = 4;
  const Bytes any = hex("80 CA 00 00");
  EXPECT_EQ(COSAPI_SendCommand(conn.ctx, nullptr, any.data(), any.size(), nullptr, &length), COS_ERR_NOT_SUPPORTED);
}

// The Cores of the keys and tokens through COSAPI_Connect: for each library
// type the instance holds the objects of its Core, all on the one transport
// the Core made.
enum class Link { Hid, Serial, Usb, UsbUart };

// Names an expected class by its static type; none() stands for an object the instance lacks.
template <class T>
const std::type_info& type() {
  return typeid(T);
}
const std::type_info& none() { return typeid(void); }
// Gives the dynamic type behind the pointer, or void for null, so a missing FP or SKF object
// matches none().
template <class T>
const std::type_info& typeOf(T* object) {
  return object ? typeid(*object) : typeid(void);
}

/* The transport an object of these families sends through (null: no way to ask). */
const void* transportOf(DevAPI* d) {
  if (auto* k = dynamic_cast<DevAPI_HIDKey*>(d)) return k->transport();
  if (auto* k = dynamic_cast<DevAPI_HIDLegacyKey*>(d)) return k->transport();
  if (auto* k = dynamic_cast<DevAPI_ModuleKey*>(d)) return k->transport();
  if (auto* k = dynamic_cast<DevAPI_SKFKey*>(d)) return k->transport();
  if (auto* k = dynamic_cast<DevAPI_SKFSerial*>(d)) return k->transport();
  if (auto* k = dynamic_cast<DevAPI_SKFUKey*>(d)) return k->transport();
  if (auto* k = dynamic_cast<DevAPI_SKFUartUKey*>(d)) return k->transport();
  if (auto* k = dynamic_cast<DevAPI_HIDEWallet*>(d)) return k->transport();
  return nullptr;
}
// Token-based FP objects report transport(), while the HIDMOS module reports link().
const void* transportOf(FPAPI* f) {
  if (auto* t = dynamic_cast<FPAPI_TokenBase*>(f)) return t->transport();
  if (auto* m = dynamic_cast<FPAPI_HIDMOSSKFModule*>(f)) return m->link();
  return nullptr;
}
// Only SKFKey and SKFSerial are asked; for other SKF objects this returns null and the test skips
// the comparison.
const void* transportOf(SKFAPI* s) {
  if (auto* k = dynamic_cast<SKFAPI_SKFKey*>(s)) return k->transport();
  if (auto* k = dynamic_cast<SKFAPI_SKFSerial*>(s)) return k->transport();
  return nullptr;
}

TEST(KeyCores, EachTypeConnectsWithItsCoresObjectsOnOneTransport) {
  ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
  struct Case {
    uint32_t cosType;
    Link link;
    const std::type_info& transport;
    const std::type_info& dev;
    const std::type_info& fp;
    const std::type_info& skf;
  } cases[] = {
      {0, Link::Hid, type<BaseAPIEx_HIDEWallet>(), type<DevAPI_HIDEWallet>(), none(), none()},
      {1, Link::Hid, type<BaseAPIEx_HIDEWallet>(), type<DevAPI_HIDEWallet>(), none(), none()},
      {7, Link::Hid, type<BaseAPIEx_HIDKey>(), type<DevAPI_HIDKey>(), type<FPAPI_Key>(), none()},
      {40, Link::Hid, type<BaseAPIEx_HIDKey>(), type<DevAPI_HIDKey>(), type<FPAPI_Key>(), none()},
      {41, Link::Hid, type<BaseAPIEx_HIDKey>(), type<DevAPI_HIDKey>(), none(), none()},
      {70, Link::Hid, type<BaseAPIEx_HIDKey>(), type<DevAPI_HIDLegacyKey>(), none(), none()},
      {16, Link::Hid, type<BaseAPIEx_HIDKey>(), type<DevAPI_ModuleKey>(), type<FPAPI_ModuleKey>(), none()},
      {9, Link::Hid, type<BaseAPIEx_HIDKey>(), type<DevAPI_SKFKey>(), type<FPAPI_SKFKey>(), type<SKFAPI_SKFKey>()},
      {140, Link::Hid, type<BaseAPIEx_HIDKey>(), type<DevAPI_SKFKey>(), type<FPAPI_HIDMOSSKFModule>(),
       type<SKFAPI_SKFKey>()},
      {195, Link::Serial, type<BaseAPIEx_SerialFPModule>(), type<DevAPI_SKFSerial>(), type<FPAPI_SKFSerial>(),
       type<SKFAPI_SKFSerial>()},
      {169, Link::Usb, type<BaseAPIEx_WBFKey>(), type<DevAPI_SKFUKey>(), type<FPAPI_SKFUKey>(), type<SKFAPI_SKFUKey>()},
      {193, Link::UsbUart, type<BaseAPIEx_WBFKey>(), type<DevAPI_SKFUartUKey>(), type<FPAPI_SKFUartUKey>(),
       type<SKFAPI_SKFUartUKey>()},
  };
  // One token and one testbed serve every case; addresses count up from 30 across HID and USB
  // cases, so no two devices share one.
  SimUsbTestbed bed;
  SimSkfToken token;
  uint8_t address = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cosType);
    std::unique_ptr<SimHidDevice> hid;
    std::unique_ptr<SimSerialPort> port;
    std::string path;
    switch (c.link) {
      case Link::Hid:
        hid = std::make_unique<SimHidDevice>(bed.testbed(),
                                             SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, 0x0F21, 1, address++),
                                             SimHidReportFormat(), token.hidHandler());
        path = hid->path();
        break;
      case Link::Serial:
        // The serial case runs on a pseudo-terminal with the module framing, answered by the same
        // token.
        port = SimSerialPort::openPty(SimSerialPort::moduleFramer(), token.serialResponder());
        ASSERT_TRUE(port);
        path = port->path();
        break;
      case Link::Usb:
      case Link::UsbUart: {
        SimUsbLayout layout;
        // Product 0x100B for the plain USB link and 0x100D for the UART one. Each has one vendor
        // interface with bulk OUT endpoint 01 and bulk IN endpoint 81.
        layout.pid = c.link == Link::Usb ? 0x100B : 0x100D;
        layout.address = address++;
        SimUsbInterface vendor;
        vendor.endpoints = {{0x01, 0x02}, {0x81, 0x02}};
        layout.interfaces.push_back(vendor);
        SimUsbDevice* usb = bed.addDevice(layout, SimUsbDevice::wrapperFramer(), token.wbfHandler());
        ASSERT_NE(usb, nullptr);
        path = usb->path();
        break;
      }
    }
    LibraryConnection conn;
    ASSERT_EQ(conn.open(c.cosType, path), COS_OK);
    COSInstance* i = conn.instance();
    ASSERT_NE(i->baseAPI(), nullptr);
    // typeid is taken only after the null check, since typeid of a dereferenced null polymorphic
    // pointer throws.
    EXPECT_EQ(typeid(*i->baseAPI()), c.transport);
    EXPECT_EQ(typeOf(i->devAPI()), c.dev);
    EXPECT_EQ(typeOf(i->fpAPI()), c.fp);
    EXPECT_EQ(typeOf(i->skfAPI()), c.skf);
    // Each object must hold the very transport the instance holds, compared by address.
    EXPECT_EQ(transportOf(i->devAPI()), i->baseAPI());
    if (i->fpAPI()) {
      EXPECT_EQ(transportOf(i->fpAPI()), i->baseAPI());
    }
    if (const void* t = i->skfAPI() ? transportOf(i->skfAPI()) : nullptr) {
      EXPECT_EQ(t, i->baseAPI());
    }
  }
}

// The HID keyboard key's transport reads no report after the reply; the other
// HID keys read one and drop it.
TEST(KeyCores, OnlyTheKeyboardKeyReadsNoTrailingReport) {
  ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
  SimUsbTestbed bed;
  SimApduKey key;
  struct Case {
    uint32_t cosType;
    bool trailer;
    unsigned inTransfers;
  } cases[] = {{41, false, 1}, {7, true, 2}};
  uint8_t address = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cosType);
    SimHidDevice device(bed.testbed(), SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, 0x0F21, 1, address++),
                        SimHidReportFormat(), key.hidHandler());
    SimHidDevice::Faults faults;
    // With trailer set, the device sends an extra report after the reply; key 7 reads and drops it
    // with a second IN transfer, while key 41 gets none and submits one.
    faults.trailer = c.trailer;
    device.setFaults(faults);
    LibraryConnection conn;
    ASSERT_EQ(conn.open(c.cosType, device.path()), COS_OK);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, COSAPI_DEVINFO_SN, &info), COS_OK);
    EXPECT_EQ(device.counters().inSubmits, c.inTransfers);
  }
}

// Refusals before anything is sent, on every device-management class of the
// keys, tokens and Bluetooth devices (their transports are never opened):
// mask bit DEVTYPE, which the entry layer answers itself; a null record; a
// missing transport; a missing opened token.
TEST(KeyDeviceChecks, RefusalsComeBeforeAnyExchange) {
  // These links are only constructed, never opened; every answer below comes from checks made
  // before a transport is used.
  BaseAPIEx_HIDKey hidLink;
  BaseAPIEx_SerialFPModule serialLink;
  BaseAPIEx_WBFKey usbLink;
  BaseAPIEx_HIDEWallet walletLink;
  BaseAPIEx_Bluetooth bluetoothLink;
  struct Case {
    const char* name;
    std::unique_ptr<DevAPI> dev;
    uint32_t supported;
    uint32_t nullRecord;  // answer to a null record with mask 0
  };
  // supported is the mask getSupportedDevInfo reports. 0x8018 singles out the module key, whose
  // sendCommand is refused as unsupported instead of with COS_ERR_BASEAPI_INVALID.
  Case cases[] = {
      {"HIDKey", std::make_unique<DevAPI_HIDKey>(&hidLink), 0x8, COS_ERR_ARGUMENTBAD},
      {"HIDLegacyKey", std::make_unique<DevAPI_HIDLegacyKey>(&hidLink), 0x8, COS_ERR_ARGUMENTBAD},
      {"ModuleKey", std::make_unique<DevAPI_ModuleKey>(&hidLink), 0x8018, COS_ERR_ARGUMENTBAD},
      {"SKFKey", std::make_unique<DevAPI_SKFKey>(&hidLink), 0x121818, COS_ERR_ARGUMENTBAD},
      {"SKFSerial", std::make_unique<DevAPI_SKFSerial>(&serialLink), 0x121818, COS_ERR_ARGUMENTBAD},
      {"SKFUKey", std::make_unique<DevAPI_SKFUKey>(&usbLink), 0x121818, COS_ERR_ARGUMENTBAD},
      {"SKFUartUKey", std::make_unique<DevAPI_SKFUartUKey>(&usbLink), 0x121818, COS_ERR_ARGUMENTBAD},
      {"HIDEWallet", std::make_unique<DevAPI_HIDEWallet>(&walletLink), 0, COS_ERR_NOT_SUPPORTED},
      {"BluetoothKeyboard", std::make_unique<DevAPI_BluetoothKeyboard>(&bluetoothLink), 0, COS_ERR_NOT_SUPPORTED},
      {"BluetoothPrinter", std::make_unique<DevAPI_BluetoothPrinter>(&bluetoothLink), 0, COS_ERR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _COSAPI_DevInfo info{};
    // Starts as all ones, so a class that left the mask untouched would fail the check.
    uint32_t mask = 0xFFFFFFFF;
    EXPECT_EQ(c.dev->getSupportedDevInfo(&mask), COS_OK);
    EXPECT_EQ(mask, c.supported);
    EXPECT_EQ(c.dev->getSupportedDevInfo(nullptr), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(c.dev->getDeviceInfo(nullptr, nullptr, COSAPI_DEVINFO_DEVTYPE, &info), COS_ERR_NOT_SUPPORTED);
    // Key and token classes refuse a null record; the wallet and Bluetooth classes, which support
    // no fields, answer unsupported instead.
    EXPECT_EQ(c.dev->getDeviceInfo(nullptr, nullptr, 0, nullptr), c.nullRecord);
    uint64_t length = 1;
    EXPECT_EQ(c.dev->sendCommand(nullptr, nullptr, nullptr, 1, nullptr, &length),
              c.supported == 0x8018 ? COS_ERR_NOT_SUPPORTED : COS_ERR_BASEAPI_INVALID);
  }

  // No transport, no opened token.
  struct Incomplete : DevAPI_HIDKey {
    // Drops the receive parser, so the checks below meet the missing-parser refusal while a
    // transport is present.
    explicit Incomplete(BaseAPIEx_HIDKey* link) : DevAPI_HIDKey(link) { m_parser.reset(); }
  };
  // A HID key with no transport at all.
  DevAPI_HIDKey none(nullptr);
  Incomplete incomplete(&hidLink);
  _COSAPI_DevInfo info{};
  uint8_t buffer[8];
  uint64_t length = sizeof buffer;
  const uint8_t byte = 0;
  EXPECT_EQ(none.getDeviceInfo(nullptr, nullptr, COSAPI_DEVINFO_SN, &info), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(none.initdevice(nullptr, nullptr, nullptr, 0), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(none.sendCommand(nullptr, nullptr, &byte, 1, buffer, &length), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(incomplete.getDeviceInfo(nullptr, nullptr, COSAPI_DEVINFO_SN, &info), COS_ERR_RECVPARSER_INVALID);
  EXPECT_EQ(incomplete.writeSN(nullptr, nullptr, &byte, 1), COS_ERR_RECVPARSER_INVALID);
  EXPECT_EQ(incomplete.getChallenge(nullptr, nullptr, buffer, &length), COS_ERR_RECVPARSER_INVALID);
}

}  // namespace

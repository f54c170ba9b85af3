/*
 * SkfTokenFixture: a simulated SKF token reached as the library reaches one,
 * through the real boundary of the test parameter's link, with the
 * smart-token object of that link on the handle:
 *   UKey         library type 169 (transport 105): DeviceIo_EnumDevice_Ex and
 *                DeviceIo_Connect_Ex on the vendor-class USB link (libusb over
 *                usbdevfs), a BaseAPIEx_WBFKey and SKFAPI_SKFUKey;
 *   UartUKey     library type 193 (transport 115): the same with
 *                SKFAPI_SKFUartUKey, the APDU inside a module frame;
 *   Hid          library type 9: the HID key link (channel D0, libusb over
 *                usbdevfs), no trailing report;
 *   HidMos       library type 140: the same with the trailing report;
 *   Serial       library type 195: the serial module link on a pseudo-terminal;
 *   SerialKeyed  the same with a channel key set on the transport;
 *   Radio        library type 188: the radio device (transport 114) behind
 *                the device I/O dispatch.
 * The last five go DeviceIo_Connect_Ex, then COSAPI_Inner_InitContext: the
 * factory makes the Core, the Core the transport and the smart-token object
 * (SKFAPI_SKFKey, SKFAPI_SKFSerial, SKFAPI_7315Tevrak).
 * Needs ko_add_gtest(... UMOCKDEV).
 */
#ifndef KO_TESTS_SKF_TOKENFIXTURE_H
#define KO_TESTS_SKF_TOKENFIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "COSAPI_Records.h"
#include "COSCommon.h"
#include "SKFAPI.h"
#include "SimHidDevice.h"
#include "SimModuleFrame.h"
#include "SimRadioDevice.h"
#include "SimSerialPort.h"
#include "SimSkfToken.h"
#include "SimUsbTestbed.h"

struct _COSAPIContext;

enum class SkfLink { UKey, UartUKey, Hid, HidMos, Serial, SerialKeyed, Radio };

std::string SkfLinkName(const testing::TestParamInfo<SkfLink>& info);
/* The links of the vendor-class USB key, and those of the HID key, serial
 * module and radio device. */
std::vector<SkfLink> SkfUKeyLinks();
std::vector<SkfLink> SkfBindingLinks();
SimBytes SkfHex(const char* text);

/* Bytes [at, at + n) of `b`; the parts one after the other; a big-endian word. */
SimBytes SkfSlice(const SimBytes& b, size_t at, size_t n);
SimBytes SkfCat(std::initializer_list<SimBytes> parts);
SimBytes SkfBe32(uint32_t v);

/* An operation's outputs, filled with marks that no reply carries. */
struct SkfOutputs {
  SkfOutputs();
  uint32_t bits = 0xDEADBEEF;
  uint32_t word = 0x77777777;
  uint16_t handle = 0x7777;
  uint8_t isEcc = 0x55;
  SimBytes buf = SimBytes(512, 0xEE);
  uint64_t len = 512;
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob; /* 5A throughout */
};

/* The serial link's channel key of SerialKeyed. */
const SimSessionKey& SkfChannelKey();

class SkfTokenFixture : public testing::TestWithParam<SkfLink> {
 protected:
  void SetUp() override;
  void TearDown() override;

  /* The parameter is a link of the HID key, serial module or radio device. */
  bool onBindingLink() const;

  /* The transport of the object under test. */
  BaseAPIEx* transport() const { return m_transport; }
  /* A new object of the parameter's class on `transport` (may be null);
   * `complete` false: one whose opened token could not be made. */
  std::unique_ptr<SKFAPI> makeObject(BaseAPIEx* transport, bool complete = true) const;

  /* The link's form of a request as the token's history keeps it (`wire`). */
  SimBytes wireOf(const SimBytes& apdu) const;
  /* What sendCommand must be given for the token to receive `apdu`, and what
   * it hands back for the token's response: the bytes themselves, or a
   * module frame around them on the links whose raw bytes travel without
   * one. */
  SimBytes rawOf(const SimBytes& bytes) const;
  size_t rawOverhead() const;

  /* The token answers `ins` with `data` and 90 00 from now on. */
  void answerWith(uint8_t ins, SimBytes data);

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
  /* The command data of the last APDU (extended form), without the two Le
   * bytes of a case 4 command. */
  SimBytes lastCommandData(bool case4) const;

  SimUsbTestbed m_bed;
  SimSkfToken m_token;
  void* m_handle = nullptr;
  SKFAPI* m_api = nullptr;

  // Vendor-class USB.
  SimUsbDevice* m_device = nullptr;
  BaseAPIEx_WBFKey m_link;
  std::unique_ptr<SKFAPI> m_own;
  std::vector<void*> m_peerHandles;
  // HID key.
  std::unique_ptr<SimHidDevice> m_hid;
  // Serial module.
  std::unique_ptr<SimSerialPort> m_port;
  // Radio device.
  std::unique_ptr<SimRadioDevice> m_radio;
  // The context that the factory filled (all but the vendor-class links).
  _COSAPIContext* m_context = nullptr;

 private:
  SimUsbLayout layout(uint8_t address) const;
  void connectUKey();
  void connectHid(bool trailer);
  void connectSerial(bool keyed);
  void connectRadio();
  void initContext(uint32_t cosType);

  BaseAPIEx* m_transport = nullptr;
};

#endif

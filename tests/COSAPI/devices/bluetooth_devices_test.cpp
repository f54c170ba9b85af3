// The Bluetooth keyboard and printer through the entry layer: a scripted
// device stands in for the Bluetooth transport types 39 and 60, so that
// COSAPI_Connect runs the real Cores and objects. fail(CALL_NOT_SUPPORTED)
// plays the built-in Bluetooth layer's answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <typeinfo>

#include "BaseAPIEx_Bluetooth.h"
#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSCommon.h"
#include "COSInstance.h"
#include "DevAPI_Bluetooth.h"
#include "PrinterAPI_BluetoothPrinter.h"
#include "ScriptedTransport.h"
#include "SimModuleFrame.h"

namespace {

using kosim::Bytes;
using kosim::ScriptedTransport;

// One parameter row: the library device type given to COSAPI_Connect, the transport type the
// scripted device registers under, and whether the Core is expected to make a printer object.
struct BluetoothType {
  const char* name;
  uint32_t cosType;
  uint32_t transportType;
  bool printer;
};

// The keyboard is library type 42 on transport 39. The printer is library type 69 on transport 60.
const BluetoothType kTypes[] = {
    {"Keyboard", 42, 39, false},
    {"Printer", 69, 60, true},
};

class BluetoothDevice : public testing::TestWithParam<BluetoothType> {
 protected:
  // The scripted transport must be registered before COSAPI_Connect, so that the library finds it
  // through the devName path. snprintf cuts the path to fit and always ends it with a NUL.
  void SetUp() override {
    m_dev = std::make_unique<ScriptedTransport>(GetParam().transportType, "bt:00:11:22:33:44:55");
    ASSERT_EQ(m_dev->registerStatus(), DEVIO_OK);
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = static_cast<_COSAPI_COSTYPE>(GetParam().cosType);
    std::snprintf(element.devName, sizeof element.devName, "%s", m_dev->path().c_str());
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &m_ctx), COS_OK);
  }
  // Disconnect runs only when connecting succeeded. Any errors the scripted transport recorded
  // during the test then fail it.
  void TearDown() override {
    if (m_ctx) {
      EXPECT_EQ(COSAPI_DisConnect(m_ctx, nullptr), COS_OK);
    }
    EXPECT_TRUE(m_dev->errors().empty());
  }

  std::unique_ptr<ScriptedTransport> m_dev;
  _COSAPIContext* m_ctx = nullptr;
};

// The Bluetooth Core gives both types a BaseAPIEx_Bluetooth. The printer gets the printer DevAPI
// and PrinterAPI, the keyboard gets its own DevAPI and no printer object, and neither gets a
// fingerprint or SKF object.
TEST_P(BluetoothDevice, CoreMakesItsObjectsOnOneTransport) {
  COSInstance* inst = m_ctx->instance;
  ASSERT_NE(dynamic_cast<BaseAPIEx_Bluetooth*>(inst->baseAPI()), nullptr);
  DevAPI* dev = inst->devAPI();
  ASSERT_NE(dev, nullptr);
  if (GetParam().printer) {
    EXPECT_EQ(typeid(*dev), typeid(DevAPI_BluetoothPrinter));
    EXPECT_NE(dynamic_cast<PrinterAPI_BluetoothPrinter*>(inst->printerAPI()), nullptr);
  } else {
    EXPECT_EQ(typeid(*dev), typeid(DevAPI_BluetoothKeyboard));
    EXPECT_EQ(inst->printerAPI(), nullptr);
  }
  EXPECT_EQ(inst->fpAPI(), nullptr);
  EXPECT_EQ(inst->skfAPI(), nullptr);
  // The 0xFFFF preset shows that getSupportedDevInfo really writes the zero mask and does not just
  // leave the value alone.
  uint32_t mask = 0xFFFF;
  EXPECT_EQ(dev->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(dev->getSupportedDevInfo(nullptr), COS_ERR_ARGUMENTBAD);
}

// Even an empty mask is refused, and the check for that is sent() being empty: nothing reaches the
// transport.
TEST_P(BluetoothDevice, DeviceInfoIsNotSupportedEvenForMaskZero) {
  _COSAPI_DevInfo info{};
  EXPECT_EQ(m_ctx->instance->devAPI()->getDeviceInfo(m_ctx->deviceHandle, nullptr, 0, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(m_dev->sent().empty());
}

TEST_P(BluetoothDevice, RawCommandPassesThroughWithTheSizeQueryRule) {
  const Bytes command{0x01, 0x02, 0x03};
  uint8_t reply[8] = {};
  uint64_t length = sizeof reply;

  // The built-in layer's answer: NOT_SUPPORTED, the length untouched.
  m_dev->fail(DEVIO_ERR_CALL_NOT_SUPPORTED);
  // With the transport failing as CALL_NOT_SUPPORTED, the entry layer returns NOT_SUPPORTED and
  // leaves the caller's length at 8.
  EXPECT_EQ(COSAPI_SendCommand(m_ctx, nullptr, command.data(), command.size(), reply, &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(length, sizeof reply);

  // A working layer: the bytes go out raw and come back unparsed.
  m_dev->expect(command).reply({0x90, 0x00, 0x42});
  // A null reply buffer with length 0 is a size query: it returns COS_OK and sets the length to
  // the reply's 3 bytes.
  length = 0;
  EXPECT_EQ(COSAPI_SendCommand(m_ctx, nullptr, command.data(), command.size(), nullptr, &length), COS_OK);
  EXPECT_EQ(length, 3u);
  m_dev->expect(command).reply({0x90, 0x00, 0x42});
  // A length of 2 against the 3-byte reply gives BUFFER_TOO_SMALL, and the length stays 2 instead
  // of being raised to 3.
  length = 2;
  EXPECT_EQ(COSAPI_SendCommand(m_ctx, nullptr, command.data(), command.size(), reply, &length),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 2u);
  m_dev->expect(command).reply({0x90, 0x00, 0x42});
  length = sizeof reply;
  EXPECT_EQ(COSAPI_SendCommand(m_ctx, nullptr, command.data(), command.size(), reply, &length), COS_OK);
  EXPECT_EQ(Bytes(reply, reply + length), (Bytes{0x90, 0x00, 0x42}));
  // done() shows that all three scripted exchanges were used, in order.
  EXPECT_TRUE(m_dev->done());

  // Missing arguments are the transport's code, nothing sent.
  const size_t sent = m_dev->sent().size();
  // Calling the DevAPI directly skips the entry layer. A null command or a null length then comes
  // back as the transport's BASEAPI_INVALID, and the unchanged sent() count shows nothing went
  // out.
  DevAPI* dev = m_ctx->instance->devAPI();
  EXPECT_EQ(dev->sendCommand(m_ctx->deviceHandle, nullptr, nullptr, 0, reply, &length), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(dev->sendCommand(m_ctx->deviceHandle, nullptr, command.data(), command.size(), reply, nullptr),
            COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(m_dev->sent().size(), sent);
}

INSTANTIATE_TEST_SUITE_P(Types, BluetoothDevice, testing::ValuesIn(kTypes),
                         [](const testing::TestParamInfo<BluetoothType>& i) { return std::string(i.param.name); });

// This is a separate fixture so that printer-only tests are instantiated with kTypes[1] alone.
class BluetoothPrinter : public BluetoothDevice {};

TEST_P(BluetoothPrinter, ConfigurationIsModuleCommand50) {
  PrinterAPI* printer = m_ctx->instance->printerAPI();
  ASSERT_NE(printer, nullptr);
  // An empty text: command 0x50 with no data. The Bluetooth framing refuses
  // the module reply that comes back.
  m_dev->expectThat(
           [](const Bytes& written) {
             // A write is accepted only if it is an unenciphered module frame whose body is
             // exactly the command byte 0x50.
             SimModuleFrame::Parsed f = SimModuleFrame::parse(written);
             return f.error == SimModuleFrame::Error::None && !f.enciphered && f.body == Bytes{0x50};
           },
           "module frame of command 50 without data")
      .reply(SimModuleFrame::build({0x00}).value());
  // The scripted reply is a module frame with body 00. The Bluetooth framing refuses it, which
  // gives RECEIVE_DATA_INVALID.
  EXPECT_EQ(printer->setPrinterConfig(m_ctx->deviceHandle, nullptr, ""), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_TRUE(m_dev->done());

  // A null text is refused before anything is sent, and reading the configuration is not
  // supported. The final count of 1 shows that only the configuration frame went out.
  EXPECT_EQ(printer->setPrinterConfig(m_ctx->deviceHandle, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  char buffer[16];
  EXPECT_EQ(printer->getPrinterConfig(m_ctx->deviceHandle, nullptr, buffer, sizeof buffer), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(m_dev->sent().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Types, BluetoothPrinter, testing::Values(kTypes[1]),
                         [](const testing::TestParamInfo<BluetoothType>& i) { return std::string(i.param.name); });

}  // namespace

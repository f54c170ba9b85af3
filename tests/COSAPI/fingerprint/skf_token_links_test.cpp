// The SKF token's fingerprint objects of the serial and vendor-class USB
// links against a scripted device, with frames made by the simulator's own
// codecs: how each link carries the same APDU, that their lists always give
// index records, and that the serial link enciphers once the transport has a
// channel key. Also the Cores of the tokens and keys.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "CmdCryptParam.h"
#include "FPAPI_Key.h"
#include "FPAPI_ModuleKey.h"
#include "FPAPI_SKFKey.h"
#include "FPAPI_SKFSerial.h"
#include "FPAPI_SKFUKey.h"
#include "FPAPI_SKFUartUKey.h"
#include "ScriptedTransport.h"
#include "SimKrvnWrapper.h"
#include "SimModuleFrame.h"

namespace {
using kosim::Bytes;

Bytes hex(const char* text) { return SimFromHex(text).value(); }

// Key and IV for SM4-CBC. The serial transport is given them, and the simulator's frame codec uses
// them to check and build enciphered frames.
const SimSessionKey kKey{hex("0123456789ABCDEFFEDCBA9876543210"), hex("00112233445566778899AABBCCDDEEFF")};

// One link per entry. `carry` gives the wire bytes of an APDU or reply, either plain (null key) or
// enciphered. `transport` allocates a new transport, and `make` builds the fingerprint object on
// it.
struct Link {
  const char* name;
  std::function<Bytes(const Bytes&, const SimSessionKey*)> carry;  // the wire form of an APDU or a reply
  std::function<std::unique_ptr<FPAPI_SKFToken>(BaseAPIEx*)> make;
  std::function<BaseAPIEx*()> transport;
};

// Two vendor-class USB links share the WBF transport and differ only in whether the APDU is framed
// before it is wrapped. The serial link sends the frame directly.
const Link kLinks[] = {
    {"vendor-class USB: the APDU plain in the wrapper",
     [](const Bytes& b, const SimSessionKey*) { return *SimKrvnWrapper::wrap(b); },
     [](BaseAPIEx* t) { return std::make_unique<FPAPI_SKFUKey>(static_cast<BaseAPIEx_WBFKey*>(t)); },
     [] { return static_cast<BaseAPIEx*>(new BaseAPIEx_WBFKey()); }},
    {"vendor-class USB: the APDU as a module frame's body",
     [](const Bytes& b, const SimSessionKey*) { return *SimKrvnWrapper::wrap(*SimModuleFrame::build(b)); },
     [](BaseAPIEx* t) { return std::make_unique<FPAPI_SKFUartUKey>(static_cast<BaseAPIEx_WBFKey*>(t)); },
     [] { return static_cast<BaseAPIEx*>(new BaseAPIEx_WBFKey()); }},
    {"serial: the APDU as a module frame's body",
     [](const Bytes& b, const SimSessionKey* key) { return *SimModuleFrame::build(b, key); },
     [](BaseAPIEx* t) { return std::make_unique<FPAPI_SKFSerial>(static_cast<BaseAPIEx_SerialFPModule*>(t)); },
     [] { return static_cast<BaseAPIEx*>(new BaseAPIEx_SerialFPModule()); }},
};

TEST(SkfTokenLinks, EachLinkCarriesTheApduAndListsIndexRecords) {
  for (const Link& link : kLinks) {
    SCOPED_TRACE(link.name);
    // Each link gets a fresh scripted device and transport, so no expectation carries over from
    // one link to the next.
    kosim::ScriptedTransport dev;
    ASSERT_EQ(dev.registerStatus(), DEVIO_OK);
    ASSERT_EQ(dev.connect(), DEVIO_OK);
    std::unique_ptr<BaseAPIEx> transport(link.transport());
    // `fp` keeps the raw transport pointer. Being declared later, it is destroyed before
    // `transport`.
    auto fp = link.make(transport.get());

    // The scripted device compares the exact bytes written. The reply lists fingers 3 and 7.
    dev.expect(link.carry(hex("80 F6 80 00 00 00 00"), nullptr)).reply(link.carry(hex("03 07 90 00"), nullptr));
    _COSAPI_FPRecord records[2] = {{COSAPI_FP_DATA, 0, 0}, {COSAPI_FP_INDEX, 1, 0}};
    uint64_t count = 2;
    ASSERT_EQ(fp->getFPList(dev.handle(), nullptr, records, &count), COS_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(records[0].kind, COSAPI_FP_INDEX);  // a preset data record too
    EXPECT_EQ(records[0].value, 3u);
    // The preset index 1 in records[1] is overwritten by 7.
    EXPECT_EQ(records[1].value, 7u);

    dev.expect(link.carry(hex("80 F5 00 00 00 00 00"), nullptr)).reply(link.carry(hex("6F E0"), nullptr));
    // On every link this status word maps to COS_ERR_DEV_WAITING.
    EXPECT_EQ(fp->getEnrollFPState(dev.handle(), nullptr, nullptr, nullptr), COS_ERR_DEV_WAITING);
    // done() requires that every expected exchange was consumed. errors() holds any mismatch, and
    // the first one is reported.
    EXPECT_TRUE(dev.done());
    if (!dev.errors().empty()) ADD_FAILURE() << dev.errors().front();
  }
}

TEST(SkfTokenLinks, SerialApdusGoEncipheredOnceTheTransportHasAChannelKey) {
  kosim::ScriptedTransport dev;
  ASSERT_EQ(dev.registerStatus(), DEVIO_OK);
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  BaseAPIEx_SerialFPModule transport;
  FPAPI_SKFSerial fp(&transport);
  const Bytes abort = hex("80 F4 00 00 00 00 00");
  // Before any key is set, the abort goes out as a plain frame.
  dev.expect(*SimModuleFrame::build(abort)).reply(*SimModuleFrame::build(hex("90 00")));
  EXPECT_EQ(fp.abortFP(dev.handle(), nullptr), COS_OK);

  // The IV and the key are both set with SM4 in CBC mode before the next exchange.
  ASSERT_EQ(transport.crypt().setIV(kKey.iv.data(), 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
  ASSERT_EQ(transport.crypt().setKey(kKey.key.data(), 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
  // Enciphered bytes are checked by a predicate that parses them with the key, requiring a valid
  // frame, the enciphered flag and the same abort APDU.
  dev.expectThat(
         [&](const Bytes& written) {
           auto parsed = SimModuleFrame::parse(written, &kKey);
           return parsed.error == SimModuleFrame::Error::None && parsed.enciphered && parsed.body == abort;
         },
         "the abort, enciphered")
      .reply(*SimModuleFrame::build(hex("90 00"), &kKey));
  EXPECT_EQ(fp.abortFP(dev.handle(), nullptr), COS_OK);
  EXPECT_TRUE(dev.done());
  if (!dev.errors().empty()) ADD_FAILURE() << dev.errors().front();
}

// For each COS type, the factory's instance must pair the expected transport class with the
// expected fingerprint class.
TEST(TokenCores, EachCoreMakesItsObjectOnItsOwnTransport) {
  struct Case {
    uint32_t cosType;
    const std::type_info& transport;
    const std::type_info& fp;
  } cases[] = {
      {9, typeid(BaseAPIEx_HIDKey), typeid(FPAPI_SKFKey)},
      {195, typeid(BaseAPIEx_SerialFPModule), typeid(FPAPI_SKFSerial)},
      {169, typeid(BaseAPIEx_WBFKey), typeid(FPAPI_SKFUKey)},
      {193, typeid(BaseAPIEx_WBFKey), typeid(FPAPI_SKFUartUKey)},
      {7, typeid(BaseAPIEx_HIDKey), typeid(FPAPI_Key)},
      {40, typeid(BaseAPIEx_HIDKey), typeid(FPAPI_Key)},
      {16, typeid(BaseAPIEx_HIDKey), typeid(FPAPI_ModuleKey)},
  };
  for (const auto& c : cases) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, static_cast<_COSAPI_COSTYPE>(c.cosType), &instance), COS_OK)
        << c.cosType;
    ASSERT_NE(instance->baseAPI(), nullptr);
    EXPECT_EQ(typeid(*instance->baseAPI()), c.transport) << c.cosType;
    ASSERT_NE(instance->fpAPI(), nullptr) << c.cosType;
    EXPECT_EQ(typeid(*instance->fpAPI()), c.fp) << c.cosType;
    // The fingerprint object must use the instance's own transport, the same object and not a
    // second one.
    EXPECT_EQ(static_cast<FPAPI_TokenBase*>(instance->fpAPI())->transport(), instance->baseAPI()) << c.cosType;
    // Every instance from getCOSInstance is handed back through releaseCOSInstance.
    COSFactory::releaseCOSInstance(instance);
  }
}

}  // namespace

// The smart-token object's own checks: a missing transport or opened token
// answers before anything is sent.
#include "RecvParser_SKF.h"
#include "SKFAPI_SKFUKey.h"
#include "SKFAPI_SKFUartUKey.h"
#include "SkfTokenFixture.h"

namespace {

/* An object whose opened token could not be made. */
template <class Base>
class Incomplete : public Base {
 public:
  explicit Incomplete(BaseAPIEx_WBFKey* transport) : Base(transport) { this->m_token.reset(); }
};

using SkfObject = SkfTokenFixture;

std::unique_ptr<SKFAPI> incomplete(SkfLink link, BaseAPIEx_WBFKey* transport) {
  if (link == SkfLink::UKey) return std::make_unique<Incomplete<SKFAPI_SKFUKey>>(transport);
  return std::make_unique<Incomplete<SKFAPI_SKFUartUKey>>(transport);
}

/* Every device operation built so far, each with good arguments. */
std::vector<uint32_t> runDeviceOperations(SKFAPI& api, void* handle) {
  const SimBytes key(16, 0x11), pin = {'1', '2', '3', '4', '5', '6'};
  const SimBytes command = SkfHex("84 16 00 01 00 00 08 01 02 03 04 05 06 07 08");
  uint8_t buffer[300];
  uint64_t length = sizeof buffer;
  std::vector<uint32_t> codes;
  codes.push_back(api.doCmdMAC(handle, nullptr, 0x401, key.data(), 16, command.data(), command.size(), buffer,
                               &length));
  codes.push_back(api.devAuth(handle, nullptr, 0x401, key.data(), 16));
  codes.push_back(api.changeDevAuthKey_Plain(handle, nullptr, key.data(), 16));
  codes.push_back(api.genRandom(handle, nullptr, buffer, 8));
  codes.push_back(api.verifyPin(handle, nullptr, 1, 1, pin.data(), pin.size()));
  length = sizeof buffer;
  codes.push_back(api.sendCommand(handle, nullptr, command.data(), command.size(), buffer, &length));
  return codes;
}

TEST_P(SkfObject, MissingPartsAnswerFirst) {
  struct Case {
    const char* what;
    std::unique_ptr<SKFAPI> api;
    uint32_t want;
  };
  Case cases[] = {
      {"no transport", makeObject(nullptr), COS_ERR_BASEAPI_INVALID},
      {"no transport nor token", incomplete(GetParam(), nullptr), COS_ERR_BASEAPI_INVALID},
      {"no token", incomplete(GetParam(), &m_link), COS_ERR_RECVPARSER_INVALID},
  };
  for (Case& c : cases) {
    for (uint32_t rc : runDeviceOperations(*c.api, m_handle)) EXPECT_EQ(rc, c.want) << c.what;
  }
  EXPECT_TRUE(m_token.history().empty());

  // The complete object on the same handle reaches the token.
  SimBytes random(8);
  EXPECT_EQ(m_api->genRandom(m_handle, nullptr, random.data(), 8), COS_OK);
}

INSTANTIATE_TEST_SUITE_P(Links, SkfObject, testing::Values(SkfLink::UKey, SkfLink::UartUKey), SkfLinkName);

}  // namespace

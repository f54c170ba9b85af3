// The tables that turn a worker's return code into a status signal, and the
// names that error replies carry.
#include <gtest/gtest.h>

#include <string>

#include "COSCommon.h"
#include "ORB_StatusSignal.h"
#include "ORB_Util.h"

namespace {

struct Row {
  uint32_t libCode;
  int emit;
  int code;
  const char* msg;
};

void expectRow(const ORB_StatusSignal& s, const Row& r) {
  EXPECT_EQ(s.emit, r.emit) << std::hex << r.libCode;
  if (r.emit == 0) return;
  EXPECT_EQ(s.code, r.code) << std::hex << r.libCode;
  EXPECT_STREQ(s.msg, r.msg) << std::hex << r.libCode;
}

TEST(OrbStatusSignal, EnrolmentTable) {
  const Row rows[] = {
      {0x00000000u, 1, 0, ""},
      {0x80000024u, 1, 2, "{\"progress\": 37}"},
      {0x80000022u, 1, 3, "{\"subcode\": 2}"},
      {0x80000023u, 1, 3, "{\"subcode\": 3}"},
      {0x80000020u, 1, 3, "{\"subcode\": 5}"},
      {0x8000005Eu, 1, 3, "{\"subcode\": 5}"},
      {0x8000001Fu, 0, 0, ""},
      {0x80000003u, 1, 4, ""},
      // Everything else is a failure with subcode 1.
      {0x80000029u, 1, 1, "{\"subcode\": 1}"},
      {0x8000001Eu, 1, 1, "{\"subcode\": 1}"},
      {0x80000021u, 1, 1, "{\"subcode\": 1}"},
      {0x80000027u, 1, 1, "{\"subcode\": 1}"},
      {0x80000001u, 1, 1, "{\"subcode\": 1}"},
      {0xFFFFFFFFu, 1, 1, "{\"subcode\": 1}"},
  };
  for (const Row& r : rows) expectRow(ORB_StatusSignal_ForEnroll(r.libCode, 37), r);
}

TEST(OrbStatusSignal, EnrolmentProgressIsTheWholePercentage) {
  for (ssize_t p : {0, 6, 100}) {
    ORB_StatusSignal s = ORB_StatusSignal_ForEnroll(COS_ERR_DEV_FP_GOOD_FINGER, p);
    EXPECT_EQ(std::string(s.msg), "{\"progress\": " + std::to_string(p) + "}");
  }
  // The widest value still fits the message buffer, terminated.
  ORB_StatusSignal s = ORB_StatusSignal_ForEnroll(COS_ERR_DEV_FP_GOOD_FINGER, SSIZE_MAX);
  EXPECT_EQ(std::string(s.msg), "{\"progress\": " + std::to_string(SSIZE_MAX) + "}");
}

TEST(OrbStatusSignal, VerificationTable) {
  const Row rows[] = {
      {0x00000000u, 1, 0, ""},
      {0x8000001Eu, 1, 1, ""},
      {0x8000001Fu, 1, 3, "{\"subcode\": 1}"},
      {0x80000022u, 1, 3, "{\"subcode\": 1}"},
      {0x80000020u, 1, 3, "{\"subcode\": 2}"},
      {0x80000003u, 1, 4, ""},
      // Touches that end a verification come only as its final report: never
      // a notice, another failure.
      {0x80000023u, 1, 2, "{\"subcode\": 1}"},
      {0x8000005Eu, 1, 2, "{\"subcode\": 1}"},
      // No match, no finger feature, cancellation, no records and the rest.
      {0x80000021u, 1, 2, "{\"subcode\": 1}"},
      {0x80000029u, 1, 2, "{\"subcode\": 1}"},
      {0x80000034u, 1, 2, "{\"subcode\": 1}"},
      {0x80000024u, 1, 2, "{\"subcode\": 1}"},
      {0x80000019u, 1, 2, "{\"subcode\": 1}"},
      {0x80000001u, 1, 2, "{\"subcode\": 1}"},
  };
  for (const Row& r : rows) expectRow(ORB_StatusSignal_ForVerify(r.libCode), r);
}

TEST(OrbStatusSignal, ResetSendsCodeZeroWithAnEmptyMessage) {
  expectRow(ORB_StatusSignal_ForReset(0), {0, 1, 0, ""});
  expectRow(ORB_StatusSignal_ForReset(0x80000027u), {0x80000027u, 1, 1, ""});
}

// The service names exactly 0x80000001..0x8000003B, 0x80000055 and
// 0x8000005E, with the library's names; every other value is unknown to it.
TEST(OrbReturnCodeNames, AgreeWithTheLibraryWhereTheServiceNamesACode) {
  EXPECT_STREQ(ORB_Util_GetCOSAPIRetString(0), "OK");
  for (uint32_t code = 0x80000000u; code < 0x80000100u; ++code) {
    bool named = (code >= 0x80000001u && code <= 0x8000003Bu) || code == 0x80000055u || code == 0x8000005Eu;
    const char* name = ORB_Util_GetCOSAPIRetString(code);
    ASSERT_NE(name, nullptr);
    if (named) {
      EXPECT_STREQ(name, COSCommon_GetCOSReturnString(code)) << std::hex << code;
    } else {
      EXPECT_STREQ(name, "unknown error type") << std::hex << code;
    }
  }
  for (uint32_t code : {1u, 0x7FFFFFFFu, 0x80001000u, 0xFFFFFFFFu})
    EXPECT_STREQ(ORB_Util_GetCOSAPIRetString(code), "unknown error type") << std::hex << code;
  // A few names as a client reads them, spelled as the service spells them.
  EXPECT_STREQ(ORB_Util_GetCOSAPIRetString(0x80000001u), "UNKOWN");
  EXPECT_STREQ(ORB_Util_GetCOSAPIRetString(0x80000006u), "3RD_LIB_LOAD_FAIL");
  EXPECT_STREQ(ORB_Util_GetCOSAPIRetString(0x80000019u), "CRYPTO_FAIL");
  EXPECT_STREQ(ORB_Util_GetCOSAPIRetString(0x80000029u), "DEV_OP_CANCEL");
}

// An error reply always carries a name the service documents: a library code
// it does not name becomes the nearest one it does.
TEST(OrbReturnCodeNames, ErrorRepliesCarryOnlyDocumentedNames) {
  for (uint32_t code = 0x80000000u; code < 0x80000100u; ++code) {
    uint32_t reply = ORB_Util_ReplyCode(code);
    EXPECT_STRNE(ORB_Util_GetCOSAPIRetString(reply), "unknown error type") << std::hex << code;
    if (std::string(ORB_Util_GetCOSAPIRetString(code)) != "unknown error type") {
      EXPECT_EQ(reply, code);
    }
  }
  EXPECT_EQ(ORB_Util_ReplyCode(0x80000054u), 0x8000000Eu) << "a store file too long to be a record";
  EXPECT_EQ(ORB_Util_ReplyCode(0x8000005Fu), 0x80000001u);
  EXPECT_EQ(ORB_Util_ReplyCode(0xFFFFFFFFu), 0x80000001u);
}

}  // namespace

/*
 * Checks the return-code helpers against fixed tables. These are the converters from transport
 * codes and comm-utility codes into library codes, the comm-utility-to-transport converter, the
 * two code-to-name lookups, and the entry and exit trace hooks. The tables hold exact input and
 * output pairs, including values just outside the named ranges. In these tables, every unnamed
 * input converts to 0x80000001, which the library name table calls UNKOWN. A loop test then ties
 * converter and name tables together, and static asserts stop the two device-type enums from
 * converting into each other implicitly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "COSCommon.h"
#include "CommUtil_RetCode.h"
#include "DeviceIo.h"

namespace {

// The two device-type number spaces must not mix without a cast.
static_assert(!std::is_same_v<_COSAPI_COSTYPE, _DEV_DEVTYPE>);
static_assert(!std::is_convertible_v<_COSAPI_COSTYPE, _DEV_DEVTYPE>);
static_assert(!std::is_convertible_v<_DEV_DEVTYPE, _COSAPI_COSTYPE>);
// A plain integer cannot become a _DEV_DEVTYPE implicitly either.
static_assert(!std::is_convertible_v<uint32_t, _DEV_DEVTYPE>);
static_assert(sizeof(_COSAPI_COSTYPE) == 4 && sizeof(_DEV_DEVTYPE) == 4);

// One table row: a code given to a converter and the code it must return.
struct Case {
  uint32_t input;
  uint32_t expected;
};

// Every named transport code, the values around the named range, and values no
// table names. Written from the code tables, not from the converter.
TEST(COSCommonConvert, DeviceIoCodesMapToLibraryCodes) {
  // Zero passes through unchanged. Named codes mostly shift: for example, 0x80000004 becomes
  // 0x80000006. 0x80000016 breaks the order and goes to 0x80000004. Positive values, 0x80000000
  // and anything past 0x80000017 all give 0x80000001, so this converter is not one-to-one.
  const Case cases[] = {
      {0x00000000u, 0x00000000u}, {0x00000001u, 0x80000001u}, {0x7FFFFFFFu, 0x80000001u},
      {0x80000000u, 0x80000001u}, {0x80000001u, 0x80000001u}, {0x80000002u, 0x80000002u},
      {0x80000003u, 0x80000003u}, {0x80000004u, 0x80000006u}, {0x80000005u, 0x80000007u},
      {0x80000006u, 0x80000008u}, {0x80000007u, 0x80000009u}, {0x80000008u, 0x8000000Au},
      {0x80000009u, 0x8000000Bu}, {0x8000000Au, 0x8000000Cu}, {0x8000000Bu, 0x8000000Du},
      {0x8000000Cu, 0x8000000Fu}, {0x8000000Du, 0x80000010u}, {0x8000000Eu, 0x80000011u},
      {0x8000000Fu, 0x80000012u}, {0x80000010u, 0x80000013u}, {0x80000011u, 0x80000014u},
      {0x80000012u, 0x80000019u}, {0x80000013u, 0x8000001Au}, {0x80000014u, 0x8000001Bu},
      {0x80000015u, 0x8000001Cu}, {0x80000016u, 0x80000004u}, {0x80000017u, 0x8000001Du},
      {0x80000018u, 0x80000001u}, {0x80000019u, 0x80000001u}, {0x8000001Au, 0x80000001u},
      {0x80000062u, 0x80000001u}, {0xFFFFFFFFu, 0x80000001u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(c.input), c.expected) << std::hex << c.input;
  }
}

TEST(COSCommonConvert, CommUtilCodesMapToLibraryCodes) {
  // Several comm-utility codes collapse together: 0x80000003, 0x80000008, 0x8000000F and
  // 0x80000012 all give 0x8000000B. Only the listed inputs are pinned, not the gaps between them.
  const Case cases[] = {
      {0x00000000u, 0x00000000u}, {0x00000001u, 0x80000001u}, {0x80000000u, 0x80000001u},
      {0x80000001u, 0x80000001u}, {0x80000002u, 0x80000002u}, {0x80000003u, 0x8000000Bu},
      {0x80000008u, 0x8000000Bu}, {0x80000009u, 0x8000000Cu}, {0x8000000Au, 0x80000009u},
      {0x8000000Bu, 0x80000008u}, {0x8000000Cu, 0x80000019u}, {0x8000000Eu, 0x80000019u},
      {0x8000000Fu, 0x8000000Bu}, {0x80000012u, 0x8000000Bu}, {0x80000013u, 0x80000019u},
      {0x8000001Bu, 0x80000019u}, {0x8000001Cu, 0x80000001u}, {0xFFFFFFFFu, 0x80000001u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(COSCommon_CommUtilRetConvert(c.input), c.expected) << std::hex << c.input;
  }
}

TEST(COSCommonConvert, CommUtilCodesMapToTransportCodes) {
  // The same comm-utility codes go into transport codes here. 0x80000003, 0x80000004 and
  // 0x80000008 all give 0x80000009, and unnamed values give 0x80000001.
  const Case cases[] = {
      {0x00000000u, 0x00000000u}, {0x00000001u, 0x80000001u}, {0x80000001u, 0x80000001u},
      {0x80000002u, 0x80000002u}, {0x80000003u, 0x80000009u}, {0x80000004u, 0x80000009u},
      {0x80000008u, 0x80000009u}, {0x80000009u, 0x8000000Au}, {0x8000000Au, 0x80000001u},
      {0x8000000Bu, 0x80000001u}, {0x8000000Cu, 0x80000012u}, {0x8000000Eu, 0x80000012u},
      {0x8000000Fu, 0x80000001u}, {0x80000012u, 0x80000001u}, {0xFFFFFFFFu, 0x80000001u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DEVComm_CommUtilRetConvert(c.input), c.expected) << std::hex << c.input;
  }
}

// Spot checks against the spelled names (a slip in the name tables shows here),
// the range ends, and unnamed values.
TEST(COSCommonNames, LibraryAndTransportNames) {
  struct Named {
    uint32_t code;
    const char* name;
  };
  // The lookup returns fixed strings. 0x80000000, values past 0x80000061 and positive values give
  // "unknown error type", and 0x80000001 has its own name.
  const Named library[] = {
      {0x00000000u, "OK"},
      {0x80000000u, "unknown error type"},
      {0x80000001u, "UNKOWN"},
      {0x80000006u, "3RD_LIB_LOAD_FAIL"},
      {0x80000008u, "BUFFER_TOO_SMALL"},
      {0x8000000Cu, "NOT_SUPPORTED"},
      {0x8000001Au, "DEV_TIMEOUT"},
      {0x8000001Bu, "DEV_WAITING"},
      {0x80000024u, "DEV_FP_GOOD_FINGER"},
      {0x8000002Cu, "DEV_STATE_INVALID"},
      {0x80000036u, "BASEAPI_INVALID"},
      {0x80000042u, "APP_MUTLIOPEN_ERROR"},
      {0x80000055u, "DEV_FP_WAIT_FINGEROFF"},
      {0x80000058u, "CMDSET_NOT_SUPPORT"},
      {0x8000005Du, "COMMAND_CRC_ERROR"},
      {0x80000061u, "DEV_FP_VERIFY_OK_WITHOUT_AUTH"},
      {0x80000062u, "unknown error type"},
      {0x00000001u, "unknown error type"},
      {0xFFFFFFFFu, "unknown error type"},
  };
  for (const Named& n : library) {
    EXPECT_STREQ(COSCommon_GetCOSReturnString(n.code), n.name) << std::hex << n.code;
  }
  // The transport name table ends sooner. 0x80000019 is named, while 0x8000001A is already
  // unknown.
  const Named transport[] = {
      {0x00000000u, "OK"},
      {0x80000000u, "unknown error type"},
      {0x80000001u, "UNKOWN"},
      {0x80000004u, "3RD_LIB_LOAD_FAIL"},
      {0x8000000Au, "CALL_NOT_SUPPORTED"},
      {0x80000013u, "TIMEOUT"},
      {0x80000017u, "DEV_FUNC_INVALID"},
      {0x80000019u, "DEV_COMMUNICATE_INTER"},
      {0x8000001Au, "unknown error type"},
      {0x00000005u, "unknown error type"},
  };
  for (const Named& n : transport) {
    EXPECT_STREQ(COSCommon_GetDeviceReturnString(n.code), n.name) << std::hex << n.code;
  }
}

// A converted transport code keeps its meaning: wherever the library has a code
// of the same name, the transport name and the converted code's name agree.
TEST(COSCommonNames, ConversionKeepsNamesWhereTheLibraryHasThem) {
  // Every transport code from DEVIO_ERR_UNKOWN to DEVIO_ERR_LAST is converted, and its library
  // name is compared with its transport name. Four codes are exceptions. Two land on differently
  // named library codes, and two have no library counterpart and fall to UNKOWN.
  for (uint32_t code = DEVIO_ERR_UNKOWN; code <= DEVIO_ERR_LAST; ++code) {
    const std::string transportName = COSCommon_GetDeviceReturnString(code);
    const std::string libraryName = COSCommon_GetCOSReturnString(COSCommon_DeviceIoRetConvert(code));
    if (code == DEVIO_ERR_CALL_NOT_SUPPORTED) {
      EXPECT_EQ(libraryName, "NOT_SUPPORTED");
    } else if (code == DEVIO_ERR_TIMEOUT) {
      EXPECT_EQ(libraryName, "DEV_TIMEOUT");
    } else if (code == DEVIO_ERR_DEV_COMMAND_FAIL || code == DEVIO_ERR_DEV_COMMUNICATE_INTER) {
      EXPECT_EQ(libraryName, "UNKOWN");
    } else {
      EXPECT_EQ(libraryName, transportName) << std::hex << code;
    }
  }
}

// Each hook prints one line, "module: Enter|Exit function, Line n", and the line number is printed
// signed, as -1 shows. A null module or function name gives ARGUMENTBAD.
TEST(COSCommonTrace, HooksPrintTheirLinesAndRefuseNullTexts) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(COSCommon_EntryStub("COSAPI", "COSAPI_Connect", 42), COS_OK);
  EXPECT_EQ(COSCommon_ExitStub("COSAPI", "COSAPI_Connect", -1), COS_OK);
  EXPECT_EQ(COSCommon_EntryStub(nullptr, "f", 1), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(COSCommon_EntryStub("m", nullptr, 1), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(COSCommon_ExitStub(nullptr, "f", 1), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(COSCommon_ExitStub("m", nullptr, 1), COS_ERR_ARGUMENTBAD);
  // stdout is flushed so that buffered output is inside the capture before it is read.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nCOSAPI: Enter COSAPI_Connect, Line 42\nCOSAPI: Exit COSAPI_Connect, Line -1\n\n");
}

}  // namespace

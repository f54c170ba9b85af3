/*
 * Pins the mapping from device status to return code for five receive parsers by comparing each
 * one with a literal table. The helper checkAllBytes feeds every byte from 0 to 255 to a parser.
 * It expects the table entry, or the test's default code when the byte is not listed. The
 * fingerprint-state table sits at namespace scope because two tests share it: the fingerprint byte
 * parser, and the status-word parser for its 6Fxx family. The disk test runs the whole byte sweep
 * once per command byte, because one status there depends on the command.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "RecvParser_LockModule.h"
#include "RecvParser_Marrow.h"
#include "RecvParser_SKF.h"
#include "RecvParser_SModule.h"
#include "RecvParser_Simplest.h"

namespace {

// Each table below is written from the status tables of the devices; every
// byte value not listed must map to the table's default. The byte parsers are
// checked over all 256 inputs.
using ByteTable = std::map<uint8_t, uint32_t>;

// Takes any callable from byte to code, so both static parser functions and lambdas that bind
// extra arguments fit. Failures use EXPECT, so one sweep reports every wrong byte instead of
// stopping at the first.
template <typename F>
void checkAllBytes(const ByteTable& table, uint32_t fallback, F parse) {
  // The counter is unsigned rather than uint8_t because a uint8_t counter would wrap from 255 to 0
  // and the loop would never end.
  for (unsigned v = 0; v < 256; ++v) {
    auto it = table.find(static_cast<uint8_t>(v));
    uint32_t expected = it == table.end() ? fallback : it->second;
    // Streams the input in hex, so a failure names the status byte, for example status 0xd0.
    EXPECT_EQ(parse(static_cast<uint8_t>(v)), expected) << "status 0x" << std::hex << v;
  }
}

// Several bytes share a code across the D, E and F rows: 0xD0, 0xE0 and 0xF0 all give 0x8000001B.
// The success code 0 comes from 0x00 and from the three x1 bytes.
TEST(RecvParser, ModuleReturnByte) {
  const ByteTable table = {
      {0x00, 0},          {0xD1, 0},          {0xE1, 0},          {0xF1, 0},          {0xD0, 0x8000001B},
      {0xE0, 0x8000001B}, {0xF0, 0x8000001B}, {0xD2, 0x8000001E}, {0xE2, 0x8000001E}, {0xF2, 0x8000001E},
      {0xD3, 0x80000029}, {0xE3, 0x80000029}, {0xF3, 0x80000029}, {0xD4, 0x8000001F}, {0xE7, 0x8000001F},
      {0xF4, 0x8000001F}, {0xD5, 0x80000020}, {0xE8, 0x80000020}, {0xF5, 0x80000020}, {0xD6, 0x80000055},
      {0xEB, 0x80000055}, {0xE4, 0x80000024}, {0xE5, 0x80000023}, {0xE6, 0x80000022}, {0xE9, 0x80000027},
      {0xF6, 0x80000027}, {0xEA, 0x8000001A}, {0xF7, 0x8000001A}, {0xEC, 0x80000060}, {0xFA, 0x8000002C},
      {0xFB, 0x8000002C}, {0xFC, 0x8000000D}, {0xFF, 0x8000005D},
  };
  // Any byte not in the table, for example 0x01 or 0xEF, must yield 0x80000001.
  checkAllBytes(table, 0x80000001, RecvParser_SModule::receiveData2COSRet);
}

// Shared with the StatusWord test, where a 6Fxx word must map exactly as its low byte maps here,
// so changing a row changes both tests' expectations.
const ByteTable kFpStateTable = {
    {0xD1, 0},          {0xE1, 0},          {0xF1, 0},          {0x00, 0x8000001C}, {0x03, 0x8000002C},
    {0x05, 0x80000034}, {0x08, 0x80000027}, {0xE9, 0x80000027}, {0xF6, 0x80000027}, {0x09, 0x8000001E},
    {0xE2, 0x8000001E}, {0xF2, 0x8000001E}, {0xD0, 0x8000001B}, {0xE0, 0x8000001B}, {0xF0, 0x8000001B},
    {0xD2, 0x80000022}, {0xE6, 0x80000022}, {0xD6, 0x80000055}, {0xE3, 0x80000029}, {0xF3, 0x80000029},
    {0xE4, 0x80000024}, {0xE5, 0x80000023}, {0xE7, 0x8000001F}, {0xF4, 0x8000001F}, {0xE8, 0x80000020},
    {0xF5, 0x80000020}, {0xEA, 0x8000001A}, {0xF7, 0x8000001A}, {0xF8, 0x80000061},
};

// Unlike the module table, 0x00 here is an error (0x8000001C), not success.
TEST(RecvParser, FingerprintStateByte) {
  checkAllBytes(kFpStateTable, 0x80000001, RecvParser_SKF::fpState2COSRet);
}

// Checks the 16-bit status-word parser in two passes: first a table of single words, then a sweep
// of every second byte in each whole family. The row 0x6300 - 1 is 0x62FF, the word just below the
// 63xx family, and checks that family's lower edge.
TEST(RecvParser, StatusWord) {
  // Exact words first, then families; 6Fxx goes through the state table.
  const std::map<uint16_t, uint32_t> exact = {
      {0x9000, 0},
      {0x6900, 0x8000000D},
      {0x6986, 0x8000000D},
      {0x6981, 0x80000039},
      {0x6982, 0x8000002A},
      {0x6983, 0x8000002B},
      {0x6984, 0x80000034},
      {0x6985, 0x8000002C},
      {0x6988, 0x8000003C},
      {0x698A, 0x8000003D},
      {0x6987, 0x8000000D},
      {0x69FF, 0x8000000D},
      {0x6A00, 0x8000000E},
      {0x6A80, 0x8000000E},
      {0x6A81, 0x8000000C},
      {0x6A82, 0x80000005},
      {0x6A93, 0x80000005},
      {0x6A83, 0x80000034},
      {0x6A88, 0x80000034},
      {0x6A84, 0x80000025},
      {0x6A85, 0x80000035},
      {0x6A87, 0x80000035},
      {0x6A86, 0x8000003A},
      {0x6A89, 0x8000003E},
      {0x6A8A, 0x8000003F},
      {0x6A8B, 0x80000040},
      {0x6A8C, 0x80000041},
      {0x6A90, 0x80000042},
      {0x6A91, 0x80000043},
      {0x6A94, 0x80000043},
      {0x6A92, 0x80000044},
      {0x6A95, 0x80000045},
      {0x6A96, 0x80000046},
      {0x6A97, 0x80000047},
      {0x6A98, 0x80000048},
      {0x6A99, 0x80000049},
      {0x6A9A, 0x8000004A},
      {0x6A9B, 0x8000004B},
      {0x6A9C, 0x8000004C},
      {0x6A9D, 0x8000004D},
      {0x6A9E, 0x8000004E},
      {0x6A9F, 0x8000004F},
      {0x6A8D, 0x8000000E},
      {0x6A01, 0x8000000E},
      {0x6AA0, 0x8000000E},
      {0x6B00, 0x80000050},
      {0x6B01, 0x80000051},
      {0x6B02, 0x8000003A},
      {0x6BFF, 0x8000003A},
      {0x6E01, 0x80000054},
      {0x6E02, 0x80000053},
      {0x6E00, 0x8000000D},
      {0x6E03, 0x8000000D},
      // Unknown words: 90xx other than 9000, and families no row names.
      {0x9001, 0x80000001},
      {0x90FF, 0x80000001},
      {0x0000, 0x80000001},
      {0x6100, 0x80000001},
      {0x6200, 0x80000001},
      {0x6600, 0x80000001},
      {0x6300 - 1, 0x80000001},
      {0x7000, 0x80000001},
      {0xFFFF, 0x80000001},
  };
  // The map is iterated in ascending word order, and each failure names the word in hex.
  for (const auto& [sw, code] : exact) {
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(sw), code) << "SW " << std::hex << sw;
  }
  // Whole families, every SW2.
  for (unsigned sw2 = 0; sw2 < 256; ++sw2) {
    // For each SW2 from 0x00 to 0xFF the family code must not depend on the second byte; for
    // example, 0x6300 and 0x63FF both give 0x80000028.
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(0x6300 | sw2)), 0x80000028u);
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(0x6400 | sw2)), 0x80000027u);
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(0x6500 | sw2)), 0x80000027u);
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(0x6700 | sw2)), 0x80000035u);
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(0x6800 | sw2)), 0x8000000Du);
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(0x6D00 | sw2)), 0x8000000Du);
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(0x6C00 | sw2)), 0x8000003Bu);
    // The 6Fxx family defers to the fingerprint-state table with SW2 as the state byte. So 0x6F00
    // gives 0x8000001C, as state 0x00 does, and an unlisted SW2 such as 0x01 gives 0x80000001.
    auto it = kFpStateTable.find(static_cast<uint8_t>(sw2));
    uint32_t fp = it == kFpStateTable.end() ? 0x80000001u : it->second;
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(0x6F00 | sw2)), fp) << "6F" << std::hex << sw2;
  }
}

// The disk parser takes the command byte as well as the status, so the full status sweep runs for
// each of the 256 commands: 65,536 checks in all.
TEST(RecvParser, DiskStatusWithCommand) {
  const ByteTable table = {
      {0x00, 0},          {0x01, 0x8000001E}, {0x02, 0x80000029}, {0x03, 0x8000001F}, {0x27, 0x8000001F},
      {0x05, 0x80000020}, {0x28, 0x80000020}, {0x06, 0x80000021}, {0x20, 0x80000021}, {0x07, 0x80000022},
      {0x08, 0x80000025}, {0x0A, 0x80000026}, {0x0B, 0x8000000E}, {0x0C, 0x80000027}, {0x0D, 0x80000028},
      {0x0E, 0x8000000D}, {0x19, 0x80000023}, {0x21, 0x80000024}, {0x25, 0x8000001B},
  };
  // Status 0x0F depends on the command; every other status does not.
  for (unsigned cmd = 0; cmd < 256; ++cmd) {
    // 0x8000002C is the code for status 0x0F under every command except the five singled out
    // below. For example, command 0x81 expects 0x8000002A and command 0xD4 expects 0x8000002B.
    uint32_t expected0F = 0x8000002C;
    if (cmd == 0x81 || cmd == 0x83 || cmd == 0xD0) expected0F = 0x8000002A;
    if (cmd == 0xD3 || cmd == 0xD4) expected0F = 0x8000002B;
    // A fresh copy for each command, so the 0x0F row set for one command never carries over to the
    // next.
    ByteTable withCmd = table;
    withCmd[0x0F] = expected0F;
    // Here the default is 0x8000002D, not the 0x80000001 the other parsers fall back to.
    checkAllBytes(withCmd, 0x8000002D,
                  [cmd](uint8_t s) { return RecvParser_Marrow::receiveData2COSRet(static_cast<uint8_t>(cmd), s); });
    // FAIL returns from the test body, so the loop stops at the first command that produced any
    // failure and reports that command in hex.
    if (HasFailure()) {
      FAIL() << "command 0x" << std::hex << cmd;
    }
  }
}

// Codes are grouped: 0x04 to 0x06 give 0x80000022, and 0x10, 0x11 and 0x18 give 0x80000027. Bytes
// between them, such as 0x02 or 0x12, are unlisted and expect 0x80000001.
TEST(RecvParser, LockModuleCode) {
  const ByteTable table = {
      {0x00, 0},          {0x01, 0x80000003}, {0x04, 0x80000022}, {0x05, 0x80000022},
      {0x06, 0x80000022}, {0x07, 0x80000021}, {0x10, 0x80000027}, {0x11, 0x80000027},
      {0x18, 0x80000027}, {0x26, 0x8000001A}, {0x33, 0x80000020},
  };
  checkAllBytes(table, 0x80000001, RecvParser_LockModule::receiveData2COSRet);
}

// Only three statuses are listed; the other 253 must all give 0x80000001.
TEST(RecvParser, BridgeStatus) {
  const ByteTable table = {{0x00, 0}, {0x01, 0x8000002D}, {0x02, 0x8000001A}};
  checkAllBytes(table, 0x80000001, RecvParser_Simplest::receiveData2COSRet);
}

}  // namespace

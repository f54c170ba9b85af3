/*
 * FPModuleCommands: the device-management commands of the fingerprint
 * modules' command set, the device-information mask bits they serve, their
 * reply limits and the session-key sizes the library accepts. One list for
 * every link (vendor-class USB, HID, serial, mass storage).
 */
#ifndef COSAPI_MODULES_FPMODULECOMMANDS_H
#define COSAPI_MODULES_FPMODULECOMMANDS_H

#include <cstdint>

namespace FPModuleCommands {

/* Module commands. */
enum : uint8_t {
  kCmdDeviceInfo = 0xA1,
  kCmdProductId = 0xA7,
  kCmdInfoText = 0xA9,
  kCmdImportKey = 0xB0,
  kCmdChannelIv = 0xB1,
  kCmdFormat = 0xB2,
  kCmdSign = 0xB4,
  kCmdWrappedKey = 0xB5,
  kCmdEnrollCount = 0xB7,
  kCmdDataBlock = 0xFC,
  kCmdToLoader = 0xFD,
  kCmdErase = 0xFE,
};

/* Mask bits of the device-information record. */
enum : uint32_t {
  kInfoSerial = 0x8,
  kInfoVersion = 0x10,
  kInfoValue1 = 0x800,
  kInfoValue2 = 0x1000,
  kInfoText = 0x8000,
  kInfoEnrollCount = 0x20000,
  kInfoProductId = 0x40000,
  kInfoEnrollCount2 = 0x100000,
  kInfoDataBlock = 0x200000,
};

/* Reply limits of the module commands. */
constexpr uint64_t kA1MinReply = 38;
constexpr uint64_t kA7MinReply = 64;
constexpr uint64_t kA9MaxReply = 127;
constexpr uint64_t kFCMaxReply = 32;

/* Session keys and channel IVs the library accepts. */
constexpr uint64_t kMinKeyLength = 16;
constexpr uint64_t kMaxKeyLength = 128;
constexpr uint64_t kMaxIvLength = 128;

/* Fixed device values of the members that do not report them. */
constexpr uint32_t kFixedValue1 = 1000;
constexpr uint32_t kFixedValue2 = 0;

}  // namespace FPModuleCommands

#endif

/*
 * Guard words of the fingerprint modules' destructive commands. A module acts
 * on "switch to the boot loader" (FD) only with the loader guard as its data,
 * and on "erase the user firmware" (FE) only with the erase guard; every
 * module family of the library sends these same constants.
 */
#ifndef COSAPI_MODULES_FPMODULEGUARDS_H
#define COSAPI_MODULES_FPMODULEGUARDS_H

#include <array>
#include <cstddef>
#include <cstdint>

/* Data of FD: the 4-byte loader guard. */
inline constexpr std::array<uint8_t, 4> kFPModuleLoaderGuard = {0x4B, 0x4C, 0x44, 0x52};

/* Data of FE: the 128-byte erase guard; byte i is ((0x5A + 7 i) mod 256) xor 0xC3. */
inline constexpr std::array<uint8_t, 128> kFPModuleEraseGuard = [] {
  std::array<uint8_t, 128> guard{};
  for (size_t i = 0; i < guard.size(); ++i) guard[i] = static_cast<uint8_t>(((0x5A + 7 * i) & 0xFF) ^ 0xC3);
  return guard;
}();

#endif

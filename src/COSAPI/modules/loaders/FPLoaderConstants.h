/*
 * Wire constants of the firmware loaders: the fixed commands, the family
 * letters and the handshake words each loader expects. They are the values
 * this library's loaders speak; every loader class takes its constants from
 * here and nowhere else.
 */
#ifndef COSAPI_MODULES_FPLOADERCONSTANTS_H
#define COSAPI_MODULES_FPLOADERCONSTANTS_H

#include <array>
#include <cstdint>

/* ---- Serial loaders: module command EE and its fixed requests ---- */
inline constexpr uint8_t kLoaderCmdEE = 0xEE;
/* E0 04: the R517 loader's version (reply at least 4 bytes). */
inline constexpr std::array<uint8_t, 7> kR517ReadVersion = {0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
/* E0 01: how many frames the R517 loader already holds (reply bytes 0-1, big-endian). */
inline constexpr std::array<uint8_t, 7> kR517ReadFrameCount = {0xE0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
/* E0 EE: the fingerprint-module loader's information (reply byte 0: version). */
inline constexpr std::array<uint8_t, 7> kSerialLoaderReadInfo = {0xE0, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00};
/* The R517 loader's switch to 115200 bit/s, sent as the text line U0060115200. */
inline constexpr std::array<uint8_t, 5> kR517Switch115200 = {0x00, 0x60, 0x11, 0x52, 0x00};
inline constexpr uint32_t kR517SwitchRate = 115200;
/* Receive time of every exchange of the fingerprint-module loader's update. */
inline constexpr uint64_t kSerialLoaderUpdateTimeoutMs = 800;

/* ---- Fingerprint-disk loader ---- */
/* The three ASCII letters that name the loader family in C0. */
inline constexpr std::array<uint8_t, 3> kDiskLoaderFamily = {'K', 'V', 'L'};
/* The loader's answer to C0. */
inline constexpr std::array<uint8_t, 4> kDiskLoaderIdentity = {'V', '4', '0', '8'};
inline constexpr uint8_t kDiskLoaderCmdIdentify = 0xC0;
inline constexpr uint8_t kDiskLoaderCmdStartUser = 0xC1;
inline constexpr uint8_t kDiskLoaderCmdErase = 0xC3;
inline constexpr uint8_t kDiskLoaderCmdRead = 0xC4;
inline constexpr uint8_t kDiskLoaderCmdWrite = 0xC5;
inline constexpr uint16_t kDiskLoaderEraseSector = 0;
inline constexpr uint16_t kDiskLoaderEraseUser = 2;
inline constexpr uint32_t kDiskLoaderWritePiece = 32768;
inline constexpr uint32_t kDiskLoaderSerialAddress = 0x00079000;
inline constexpr uint16_t kDiskLoaderSerialRecord = 32;
/* Sectors the update erases: the one at 0x7F000, then 33 from 0 upwards. */
inline constexpr uint32_t kDiskLoaderSectorSize = 0x1000;
inline constexpr uint32_t kDiskLoaderConfigSector = 0x7F000;
inline constexpr uint32_t kDiskLoaderUserSectors = 33;
/* The version word of the loader's own update form. */
inline constexpr int32_t kDiskLoaderUpdateVersion = 2;

/* ---- USB boot loader of the sensor module ---- */
inline constexpr std::array<uint8_t, 1> kZoraFirstCommand = {0x10};
inline constexpr std::array<uint8_t, 12> kZoraSecondCommand = {0x22, 0x00, 0x00, 0x00, 0x80, 0x00,
                                                               0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
inline constexpr std::array<uint8_t, 2> kZoraLastCommand = {0x12, 0x01};
inline constexpr uint8_t kZoraDataCommand = 0x21;
inline constexpr uint8_t kZoraDataFlag = 0x01;
inline constexpr uint32_t kZoraLoadAddress = 0x80000000;
inline constexpr uint32_t kZoraBlock = 4096;
inline constexpr uint32_t kZoraBlockHeader = 10;

/* ---- Block loader of the vendor-class USB modules (APDUs, class 00) ---- */
inline constexpr uint8_t kWbfLoaderClass = 0x00;
inline constexpr uint8_t kWbfLoaderInsSerial = 0x30;
inline constexpr uint8_t kWbfLoaderInsVersion = 0x31;
inline constexpr uint8_t kWbfLoaderInsUpdate = 0x32;
inline constexpr uint8_t kWbfLoaderInsFinish = 0x33;
inline constexpr uint8_t kWbfLoaderP1Begin = 0x00;
inline constexpr uint8_t kWbfLoaderP1Block = 0x01;
inline constexpr uint8_t kWbfLoaderP1End = 0x02;
inline constexpr uint32_t kWbfLoaderBlock = 4096;
inline constexpr uint8_t kWbfLoaderFill = 0xFF;
/* Longest line of the text loader, in hexadecimal digits. */
inline constexpr uint64_t kWbfTextLoaderMaxDigits = 2048;

#endif

/*
 * DiskDeviceOps: the device-management operations that the fingerprint,
 * Tamsk, tax and secure disks share over their vendor channel
 * (DiskVendorChannel). Each takes the channel and, where the disk families
 * differ, the crypt record of the exchange and the names of the device
 * secrets it needs. Argument checks come before any exchange; the first
 * failure ends an operation with its code.
 *
 *   readSerial        raw read 3C 03, plaintext. The 32-byte serial field is
 *                     cleared; byte 0 is the length L: L > 31
 *                     BUFFER_TOO_SMALL, an answer shorter than 1 + L
 *                     RECEIVE_DATA_INVALID (field left cleared); else bytes
 *                     1..L and a NUL.
 *   getChallenge      raw read 3C 06 01, plaintext; *length bytes from
 *                     offset 32 (an answer shorter than 32 + *length:
 *                     RECEIVE_DATA_INVALID); *length is not changed.
 *   generateAuthData  key index 0 or 1 (else ARGUMENTBAD) names the secret
 *                     holding the key (unset: CRYPTO_FAIL); DiskHostAuth.
 *   innerExternalAuth data of at most 511 bytes, zero-padded to 512, raw
 *                     write 3B 07 01 k under `crypt`.
 *   externalAuth      the three above with a 32-byte challenge. Success means
 *                     the answer was sent: the disk gives no verdict.
 *   diskToLoader      the boot word secret (7 bytes; unset: CRYPTO_FAIL,
 *                     nothing sent), zero-padded, raw write 3B 01 under
 *                     `crypt`; no answer is read.
 *   writeSN           [low byte of length][serial cut to 507] zero-padded
 *                     to 508, F6 28 55 AA; raw write 3B 04, plaintext.
 *   writeIso          offset a multiple of 512, data and length given (else
 *                     ARGUMENTBAD); more than 199 sectors BUFFER_TOO_SMALL
 *                     before anything is allocated; the data zero-padded to
 *                     whole sectors, 3B 05 00 [sector][count], plaintext.
 *   readIso           *length nonzero (else ARGUMENTBAD); sector = offset /
 *                     512 (remainder dropped); more than 200 sectors
 *                     BUFFER_TOO_SMALL; 3C 02 00 [sector][count], plaintext;
 *                     an answer shorter than *length RECEIVE_DATA_INVALID;
 *                     *length bytes copied when `buffer` is given.
 * A sector number beyond 32 bits gives ARGUMENTBAD.
 */
#ifndef COSAPI_DEVICES_DISKDEVICEOPS_H
#define COSAPI_DEVICES_DISKDEVICEOPS_H

#include <cstdint>

#include "COSAPI_Records.h"
#include "DiskVendorChannel.h"

namespace DiskDeviceOps {

/* Names of a family's device secrets. */
struct SecretNames {
  const char* authKey[2];
  const char* loaderWord;
};

inline constexpr uint64_t kLoaderWordLength = 7;
inline constexpr uint64_t kMaxAuthData = 511;

uint32_t readSerial(const DiskVendorChannel& channel, void* handle, const void* context, _COSAPI_DevInfo* info);
uint32_t getChallenge(const DiskVendorChannel& channel, void* handle, const void* context, uint8_t* out,
                      uint64_t* length);
uint32_t generateAuthData(const SecretNames& names, uint64_t keyIndex, const uint8_t* challenge,
                          uint64_t challengeLength, uint8_t* out, uint64_t* outLength);
uint32_t innerExternalAuth(const DiskVendorChannel& channel, void* handle, const void* context,
                           const CmdCryptParam* crypt, uint64_t keyIndex, const uint8_t* data, uint64_t length);
uint32_t externalAuth(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                      const SecretNames& names, uint64_t keyIndex);
uint32_t diskToLoader(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                      const SecretNames& names);
uint32_t writeSN(const DiskVendorChannel& channel, void* handle, const void* context, const uint8_t* data,
                 uint64_t length);
uint32_t writeIso(const DiskVendorChannel& channel, void* handle, const void* context, uint64_t offset,
                  const uint8_t* data, uint64_t length);
uint32_t readIso(const DiskVendorChannel& channel, void* handle, const void* context, uint64_t offset,
                 uint8_t* buffer, const uint64_t* length);

}  // namespace DiskDeviceOps

#endif

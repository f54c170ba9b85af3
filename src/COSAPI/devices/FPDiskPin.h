/*
 * FPDiskPin: the PIN commands of the fingerprint-disk COS, shared by
 * AuthAPI_FPDiskBase and AuthAPI_FPDiskTamsk. `typeByte` is the PIN type
 * the Tamsk disks expect as the first data byte (none: the base disks).
 *
 *   verify        Marrow 53: [type] PIN
 *   change        Marrow 54: [type] old FF new
 *   reload        Marrow 58: [type] new
 *   retryCount    Marrow 52: [type]; the reply's byte 1 (under 2 bytes:
 *                 DATA_LEN_ERROR)
 *   initState     Marrow 52: [type]; 1 when the reply's byte 0 is 0 (no
 *                 byte: DATA_LEN_ERROR)
 *   verifyState   Marrow 51: type x 16 + 1; DEV_PIN_VERIFY_FAIL gives state 0
 *                 and 0, success state 1; any other code is returned and
 *                 the state left alone.
 * A pointer that is null with a nonzero length, or a null output, gives
 * ARGUMENTBAD before anything is sent. The command data are wiped after the
 * exchange and never logged.
 */
#ifndef COSAPI_DEVICES_FPDISKPIN_H
#define COSAPI_DEVICES_FPDISKPIN_H

#include <cstdint>
#include <optional>

#include "DiskVendorChannel.h"

namespace FPDiskPin {

using TypeByte = std::optional<uint8_t>;

uint32_t verify(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                TypeByte typeByte, const uint8_t* pin, uint64_t pinLength);
uint32_t change(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                TypeByte typeByte, const uint8_t* oldPin, uint64_t oldLength, const uint8_t* newPin,
                uint64_t newLength);
uint32_t reload(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                uint8_t type, const uint8_t* newPin, uint64_t newLength);
uint32_t retryCount(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                    TypeByte typeByte, uint64_t* count);
uint32_t initState(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                   TypeByte typeByte, uint8_t* state);
uint32_t verifyState(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                     uint8_t type, uint8_t* state);

}  // namespace FPDiskPin

#endif

/*
 * FPDiskStorage: the lock and partition exchanges of the fingerprint-disk
 * COS, shared by DiskAPI_FPDiskBase and DiskAPI_FPDiskTamsk.
 *
 *   lockState       raw read 3C 04 05 .. sel ..; the first two bytes of the
 *                   answer (fewer: RECEIVE_DATA_INVALID)
 *   writeLockBlock  FE, the action byte, zeros to 508, F6 28 55 AA (raw
 *                   write 3B 09 03); on success a pause of `pauseMs`
 *   unlock          state 55 AA: DISK_ALREADY_UNLOCKED, nothing written;
 *                   else writeLockBlock(action)
 *   lockStatus      *state 0 when the answer begins 55 AA, else 1
 *   getPartitionInfo  raw read 3C 04 02; n = byte 7; entries of 24 bytes
 *                   from offset 8 (two u32 words, two u64 values, little-
 *                   endian) become _COSAPI_LunInfo with mask 0x1F and sector
 *                   size 512. A null list: *count = n. *count < n:
 *                   BUFFER_TOO_SMALL with *count = n. An n whose entries lie
 *                   beyond the bytes received: RECEIVE_DATA_INVALID, list and
 *                   count untouched.
 *   setPartitionInfo  seven zeros, the low byte of the count, 24 bytes per
 *                   entry; more than 20 entries IN_DATA_INVALID; zero-padded
 *                   to 508, F6 28 55 AA, raw write 3B 08; no pause.
 */
#ifndef COSAPI_DEVICES_FPDISKSTORAGE_H
#define COSAPI_DEVICES_FPDISKSTORAGE_H

#include <cstdint>

#include "COSAPI_Records.h"
#include "DiskVendorChannel.h"

namespace FPDiskStorage {

inline constexpr uint32_t kLockPauseMs = 512;
inline constexpr uint8_t kActionLock = 0x02;
inline constexpr uint64_t kMaxPartitions = 20;
inline constexpr uint64_t kSectorSize = 512;

/* The two significant bytes of a lock-state answer. */
struct LockPair {
  uint8_t first = 0, second = 0;
  bool unlocked() const { return first == 0x55 && second == 0xAA; }
  bool lockedOrder() const { return first == 0xAA && second == 0x55; }
};

uint32_t lockState(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                   uint8_t selector, LockPair& pair);
uint32_t writeLockBlock(const DiskVendorChannel& channel, void* handle, const void* context,
                        const CmdCryptParam* crypt, uint8_t action, uint32_t pauseMs);
uint32_t unlock(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                uint8_t selector, uint8_t action, uint32_t pauseMs);
uint32_t lockStatus(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                    uint8_t selector, uint8_t* state);
uint32_t getPartitionInfo(const DiskVendorChannel& channel, void* handle, const void* context,
                          const CmdCryptParam* crypt, _COSAPI_LunInfo* list, uint64_t* count);
uint32_t setPartitionInfo(const DiskVendorChannel& channel, void* handle, const void* context,
                          const CmdCryptParam* crypt, const _COSAPI_LunInfo* list, uint64_t count);

}  // namespace FPDiskStorage

#endif

/*
 * Drives USB mass-storage devices with the Bulk-Only Transport through libusb. Enumeration and
 * path matching go through the UsbScan helpers with kRule, which accepts Bulk-Only mass-storage
 * interfaces and their bulk endpoints; each exported enumerator pairs that scan with one
 * vendor/product filter. A connection owns its own libusb context, the open device handle, the
 * endpoints found by path matching and the path's named lock. Each exchange runs under that lock
 * and one deadline: it sends a command wrapper, moves any data, and reads a status wrapper that is
 * checked against the exchange's tag. The interface is claimed only when a wrapper send fails.
 */
#include "MassStorageLibusb.h"

#include <libusb.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "CommUtil_Log.h"
#include "CommUtil_Mutex.h"
#include "CommUtil_Time.h"
#include "MassStorage.h"
#include "MassStorageReply.h"
#include "UsbInterfaceScan.h"

namespace {

constexpr uint8_t kClassMassStorage = 0x08;
constexpr uint8_t kSubclassRbc = 0x01;
constexpr uint8_t kSubclassScsi = 0x06;
constexpr uint8_t kProtocolBulkOnly = 0x50;
// Sentinel for detachedInterface, meaning that no interface is recorded as detached.
constexpr uint8_t kNoInterface = 255;
// List capacity handed to UsbScan_Enumerate.
constexpr uint32_t kEnumListSize = 131072;

/* One Bulk-Only connection. */
struct MassStorageUsbDevice {
  // Created per connection by libusb_init and ended with libusb_exit on disconnect or on a failed
  // connect.
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  COMMUTIL_MUTEX_HANDLE mutex = nullptr;
  // The path the connection was opened with, NUL-terminated; its length was checked against
  // DEVIO_PATH_MAX.
  char path[DEVIO_PATH_SIZE] = {};
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  // The interface and both endpoints are filled by path matching in MassStorage_Connect_Ex_Libusb.
  uint8_t interfaceNumber = 0;
  // Filled by MassStorage_Inner_claim_interface and handed back on release.
  uint8_t detachedInterface = kNoInterface;
  uint8_t inEndpoint = 0;
  uint8_t outEndpoint = 0;
  // Used when the context gives no valid LUN; nothing in this file changes it from 0.
  uint8_t defaultLun = 0;
  // Each exchange takes the current value and increments it, wrapping after UINT32_MAX, and its
  // status wrapper is checked against that tag.
  uint32_t nextTag = 1;
};

bool isBulkOnlySetting(const libusb_interface_descriptor& s) {
  // Mass-storage class with the RBC or SCSI transparent subclass and the Bulk-Only protocol.
  return s.bInterfaceClass == kClassMassStorage &&
         (s.bInterfaceSubClass == kSubclassRbc || s.bInterfaceSubClass == kSubclassScsi) &&
         s.bInterfaceProtocol == kProtocolBulkOnly;
}

/* Bulk-Only mass-storage interfaces, exchanges on their bulk endpoints. */
const UsbInterfaceRule kRule = {
    isBulkOnlySetting,
    [](const libusb_endpoint_descriptor& e) {
      // Only bulk endpoints count; interrupt and isochronous endpoints are ignored.
      return (e.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK;
    },
    MassStorage_Inner_Ret_Libusb2DeviceIo,
};

// Little-endian store, the byte order of the wrapper fields: 0x12345678 becomes the bytes 78 56 34
// 12.
void putLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

/* Milliseconds left for the next transfer; false once the deadline passed
 * (libusb reads a time-out of 0 as "no limit", so it is never handed one). */
bool transferTimeout(const Deadline& deadline, unsigned int* timeout) {
  uint64_t left = deadline.remainingMs();
  if (left == 0) return false;
  *timeout = left > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(left);
  return true;
}

/* One bulk transfer, repeated after clearing the endpoint's halt while it
 * stalls, at most MASSSTORAGE_PIPE_ATTEMPTS times. *busy tells whether a
 * failed submission was refused with EBUSY (the kernel's driver holds the
 * interface). */
int bulkWithHaltRetry(libusb_device_handle* h, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                      const Deadline& deadline, bool* busy, bool* expired) {
  *busy = false;
  *expired = false;
  // Starts as PIPE, so a zero attempt count returns a stall without any transfer.
  int r = LIBUSB_ERROR_PIPE;
  for (uint32_t attempt = 0; attempt < MASSSTORAGE_PIPE_ATTEMPTS; ++attempt) {
    unsigned int t = 0;
    if (!transferTimeout(deadline, &t)) {
      *expired = true;
      return LIBUSB_ERROR_TIMEOUT;
    }
    *transferred = 0;
    // errno is cleared and read right after the call to tell an EBUSY refusal from other I/O
    // errors.
    errno = 0;
    r = libusb_bulk_transfer(h, endpoint, data, length, transferred, t);
    int err = errno;
    if (r == LIBUSB_ERROR_IO && err == EBUSY) *busy = true;
    // Only a stall is retried; success and every other error return at once.
    if (r != LIBUSB_ERROR_PIPE) return r;
    // The result of the clear is ignored; the next attempt shows whether the stall persists.
    libusb_clear_halt(h, endpoint);
  }
  // Every attempt stalled, so the last PIPE is returned.
  return r;
}

/* A failed data or wrapper transfer as a transport code. */
uint32_t transferFailure(int r, bool busy) {
  // EBUSY takes precedence over the libusb code, which would otherwise map LIBUSB_ERROR_IO to
  // COMMUNICATE_FAIL.
  if (busy) return DEVIO_ERR_DEV_BUSY;
  return MassStorage_Inner_Ret_Libusb2DeviceIo(r);
}

uint32_t sendWrapper(libusb_device_handle* h, uint8_t outEndpoint, uint8_t lun, const uint8_t* block,
                     uint32_t blockLength, uint8_t flags, uint32_t dataLength, uint32_t tag, const Deadline& deadline) {
  // An endpoint with the IN bit set cannot carry a wrapper.
  if (!block || (outEndpoint & LIBUSB_ENDPOINT_IN) != 0 || blockLength < 1 ||
      blockLength > MASSSTORAGE_MAX_CDB_LENGTH)
    return DEVIO_ERR_ARGUMENTBAD;
  // Bytes after the block stay zero, so a 6-byte block leaves the rest of the block field cleared.
  uint8_t cbw[MASSSTORAGE_CBW_LENGTH] = {};
  // Wrapper layout: signature at 0, tag at 4, data length at 8, flags at 12, LUN at 13, block
  // length at 14 and the block from 15.
  putLe32(cbw, MASSSTORAGE_CBW_SIGNATURE);
  putLe32(cbw + 4, tag);
  putLe32(cbw + 8, dataLength);
  cbw[12] = flags;
  cbw[13] = lun;
  cbw[14] = static_cast<uint8_t>(blockLength);
  std::memcpy(cbw + 15, block, blockLength);

  int n = 0;
  bool busy = false, expired = false;
  int r = bulkWithHaltRetry(h, outEndpoint, cbw, sizeof cbw, &n, deadline, &busy, &expired);
  // A deadline reached before an attempt gives TIMEOUT rather than the libusb code.
  if (expired) return DEVIO_ERR_TIMEOUT;
  if (r != LIBUSB_SUCCESS) return transferFailure(r, busy);
  // A short wrapper send counts as a communication failure.
  if (n != static_cast<int>(sizeof cbw)) return DEVIO_ERR_COMMUNICATE_FAIL;
  return DEVIO_OK;
}

/* Sends the wrapper; a wrapper refused because the kernel's driver holds the
 * interface (or failing on the wire) goes once more after a claim. */
uint32_t sendWrapperClaiming(MassStorageUsbDevice* d, uint8_t lun, const uint8_t* block, uint32_t blockLength,
                             uint8_t flags, uint32_t dataLength, uint32_t tag, const Deadline& deadline) {
  uint32_t rc = sendWrapper(d->handle, d->outEndpoint, lun, block, blockLength, flags, dataLength, tag, deadline);
  // Only these two results lead to a claim. The claim's own result is ignored, and the second
  // send's result is returned within what remains of the same deadline.
  if (rc == DEVIO_ERR_COMMUNICATE_FAIL || rc == DEVIO_ERR_DEV_BUSY) {
    MassStorage_Inner_claim_interface(d->handle, d->interfaceNumber, &d->detachedInterface);
    rc = sendWrapper(d->handle, d->outEndpoint, lun, block, blockLength, flags, dataLength, tag, deadline);
  }
  return rc;
}

uint32_t readStatus(libusb_device_handle* h, uint8_t inEndpoint, uint32_t tag, const Deadline& deadline) {
  uint8_t csw[MASSSTORAGE_CSW_LENGTH] = {};
  int n = 0;
  bool busy = false, expired = false;
  int r = bulkWithHaltRetry(h, inEndpoint, csw, sizeof csw, &n, deadline, &busy, &expired);
  // A stall that outlasts all attempts, and any other failure including a passed deadline, comes
  // back as COMMUNICATE_FAIL or DEV_BUSY, never TIMEOUT.
  if (r == LIBUSB_ERROR_PIPE) return DEVIO_ERR_COMMUNICATE_FAIL;
  if (r != LIBUSB_SUCCESS) return busy ? DEVIO_ERR_DEV_BUSY : DEVIO_ERR_COMMUNICATE_FAIL;
  // MassStorageReply::checkStatusWrapper judges the received bytes against the expected tag; a
  // negative count is passed as 0.
  return MassStorageReply::checkStatusWrapper(csw, n < 0 ? 0 : static_cast<size_t>(n), tag);
}

uint8_t lunOf(const MassStorageUsbDevice* d, const _deviceContext* context) {
  // The context's lun is narrowed to 8 bits, so 257 becomes 1.
  return context->lunValid ? static_cast<uint8_t>(context->lun) : d->defaultLun;
}

uint32_t writeExchange(MassStorageUsbDevice* d, const _deviceContext* context, const uint8_t* command,
                       uint32_t commandLength, const Deadline& deadline) {
  const uint32_t n = command[0];
  // The tag is taken before sending, so a failed exchange still uses one up.
  const uint32_t tag = d->nextTag++;
  // The bytes after the block are the data; the caller has checked commandLength >= n + 1.
  const uint32_t dataLength = commandLength - n - 1;
  uint32_t rc = sendWrapperClaiming(d, lunOf(d, context), command + 1, n, MASSSTORAGE_CBW_FLAG_OUT, dataLength, tag,
                                    deadline);
  if (rc != DEVIO_OK) return rc;
  // Without data, the data phase is skipped and the status follows the wrapper.
  if (dataLength > 0) {
    int sent = 0;
    bool busy = false, expired = false;
    // libusb takes a non-const buffer; an OUT transfer only reads it.
    int r = bulkWithHaltRetry(d->handle, d->outEndpoint, const_cast<uint8_t*>(command + n + 1),
                              static_cast<int>(dataLength), &sent, deadline, &busy, &expired);
    if (expired) return DEVIO_ERR_TIMEOUT;
    if (r != LIBUSB_SUCCESS) return transferFailure(r, busy);
  }
  // Status phase on the IN endpoint, checked against this exchange's tag.
  return readStatus(d->handle, d->inEndpoint, tag, deadline);
}

uint32_t readExchange(MassStorageUsbDevice* d, const _deviceContext* context, const uint8_t* command, uint8_t* reply,
                      uint32_t length, const Deadline& deadline) {
  const uint32_t n = command[0];
  const uint32_t tag = d->nextTag++;
  uint32_t rc =
      sendWrapperClaiming(d, lunOf(d, context), command + 1, n, MASSSTORAGE_CBW_FLAG_IN, length, tag, deadline);
  if (rc != DEVIO_OK) return rc;

  // One buffer takes both the data and the status wrapper, however the device splits them across
  // transfers: length 512 gives total 512 + MASSSTORAGE_CSW_LENGTH.
  const uint32_t total = length + MASSSTORAGE_CSW_LENGTH;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total]);
  if (!buffer) return DEVIO_ERR_HOST_MEMORY;
  uint32_t got = 0;
  for (;;) {
    int n_in = 0;
    bool busy = false, expired = false;
    int r = bulkWithHaltRetry(d->handle, d->inEndpoint, buffer.get() + got, static_cast<int>(total - got), &n_in,
                              deadline, &busy, &expired);
    if (expired) return DEVIO_ERR_TIMEOUT;
    if (r != LIBUSB_SUCCESS) return transferFailure(r, busy);
    // The next transfer continues at the end of what has arrived, until total bytes are in.
    if (n_in > 0) got += static_cast<uint32_t>(n_in);
    if (got >= total) {
      // MassStorageReply::checkDataInWithStatus gets the whole buffer, the expected data length
      // and the tag. The data is copied to reply only when it returns DEVIO_OK.
      rc = MassStorageReply::checkDataInWithStatus(buffer.get(), got, length, tag);
      if (rc != DEVIO_OK) return rc;
      // A zero-length read copies nothing and leaves reply untouched.
      if (length) std::memcpy(reply, buffer.get(), length);
      return DEVIO_OK;
    }
    // The deadline is rechecked after each partial transfer.
    if (deadline.expired()) return DEVIO_ERR_TIMEOUT;
  }
}

// Releases the connection's lock when the exchange returns.
struct Unlock {
  COMMUTIL_MUTEX_HANDLE m;
  ~Unlock() { CommUtil_Mutex_Unlock(m); }
};

uint32_t filterPair(const libusb_device_descriptor* d, uint16_t vendorId, uint16_t productId) {
  if (!d) return DEVIO_ERR_ARGUMENTBAD;
  // A mismatch gives a code other than DEVIO_OK, and the enumeration only tests for DEVIO_OK.
  return d->idVendor == vendorId && d->idProduct == productId ? DEVIO_OK : DEVIO_ERR_UNKOWN;
}

// Generates filterNN, each accepting one vendor/product pair; the exported enumerator below with
// the same number uses it.
#define MASSSTORAGE_FILTER(code, vid, pid)                                     \
  uint32_t filter##code(const libusb_device_descriptor* d) { return filterPair(d, vid, pid); }
MASSSTORAGE_FILTER(24, MASSSTORAGE_MAKER_VENDOR_ID, 0x0D10)
MASSSTORAGE_FILTER(28, 0x706B, 0x807A)
MASSSTORAGE_FILTER(34, MASSSTORAGE_MAKER_VENDOR_ID, 0x0F02)
MASSSTORAGE_FILTER(43, MASSSTORAGE_MAKER_VENDOR_ID, 0x0D0F)
MASSSTORAGE_FILTER(50, MASSSTORAGE_MAKER_VENDOR_ID, 0x0D06)
MASSSTORAGE_FILTER(107, MASSSTORAGE_MAKER_VENDOR_ID, 0x0D11)
MASSSTORAGE_FILTER(108, MASSSTORAGE_MAKER_VENDOR_ID, 0x0D13)
#undef MASSSTORAGE_FILTER

}  // namespace

extern "C" {

uint32_t MassStorage_Inner_Ret_Libusb2DeviceIo(int r) {
  switch (r) {
    case LIBUSB_SUCCESS:
      return DEVIO_OK;
    // Both an I/O error and an interruption count as a failed exchange.
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_INTERRUPTED:
      return DEVIO_ERR_COMMUNICATE_FAIL;
    case LIBUSB_ERROR_INVALID_PARAM:
      return DEVIO_ERR_ARGUMENTBAD;
    case LIBUSB_ERROR_ACCESS:
      return DEVIO_ERR_PERMISSION_INVALID;
    case LIBUSB_ERROR_BUSY:
      return DEVIO_ERR_DEV_BUSY;
    case LIBUSB_ERROR_TIMEOUT:
      return DEVIO_ERR_TIMEOUT;
    case LIBUSB_ERROR_NO_MEM:
      return DEVIO_ERR_HOST_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return DEVIO_ERR_CALL_NOT_SUPPORTED;
    default:  // NOT_FOUND, NO_DEVICE, OVERFLOW, PIPE, OTHER and every other value
      return DEVIO_ERR_UNKOWN;
  }
}

uint32_t MassStorage_Inner_MakePath_Libusb(libusb_device* device, uint8_t interfaceNumber, char* text,
                                           uint32_t* length) {
  return UsbScan_MakePath(device, interfaceNumber, text, length);
}

uint32_t MassStorage_Inner_EnumDevice_Ex_Libusb(MASSSTORAGE_USB_FILTER_FUNC filter, void* reserved, char* list,
                                                uint32_t* length, uint32_t* count) {
  (void)reserved;
  if (!filter || !length || !count) return DEVIO_ERR_ARGUMENTBAD;
  // The C filter is wrapped as a predicate on the device descriptor, and kRule then selects the
  // Bulk-Only interfaces.
  return UsbScan_Enumerate([filter](const libusb_device_descriptor& dd) { return filter(&dd) == DEVIO_OK; },
                           kRule, kEnumListSize, list, length, count);
}

uint32_t MassStorage_Inner_ComparePath_Libusb(libusb_device* device, const char* path, uint16_t* vendorId,
                                              uint16_t* productId, uint8_t* interfaceNumber, uint8_t* inEndpoint,
                                              uint8_t* outEndpoint) {
  return UsbScan_ComparePath(device, path, kRule, vendorId, productId, interfaceNumber, inEndpoint, outEndpoint);
}

uint32_t MassStorage_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached) {
  if (!handle || !detached) return DEVIO_ERR_ARGUMENTBAD;
  *detached = kNoInterface;
  return UsbScan_ClaimInterface(handle, interfaceNumber, detached, MassStorage_Inner_Ret_Libusb2DeviceIo);
}

uint32_t MassStorage_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                             uint8_t* detached) {
  return UsbScan_ReleaseInterface(handle, interfaceNumber, detached, kNoInterface,
                                  MassStorage_Inner_Ret_Libusb2DeviceIo);
}

uint32_t MassStorage_Inner_SendCommand_Libusb(libusb_device_handle* handle, uint8_t outEndpoint, uint8_t lun,
                                              const uint8_t* block, uint32_t blockLength, uint8_t flags,
                                              uint32_t dataLength, uint32_t tag, uint32_t timeoutMs) {
  if (!handle) return DEVIO_ERR_ARGUMENTBAD;
  // A fresh deadline of timeoutMs covers only this wrapper, stall retries included.
  return sendWrapper(handle, outEndpoint, lun, block, blockLength, flags, dataLength, tag, Deadline(timeoutMs));
}

uint32_t MassStorage_Inner_GetStatus_Libusb(libusb_device_handle* handle, uint8_t inEndpoint, uint32_t tag,
                                            uint32_t timeoutMs) {
  if (!handle) return DEVIO_ERR_ARGUMENTBAD;
  return readStatus(handle, inEndpoint, tag, Deadline(timeoutMs));
}

uint32_t MassStorage_Connect_Ex_Libusb(const char* path, const _deviceContext* context, void** handle) {
  (void)context;
  // The out handle is cleared first, so a caller sees null after any failure.
  if (handle) *handle = nullptr;
  if (!path || path[0] == '\0' || !handle) return DEVIO_ERR_ARGUMENTBAD;
  // The path must fit the connection's path field with its NUL.
  if (std::strlen(path) > DEVIO_PATH_MAX) return DEVIO_ERR_DEVNAME_TOO_LONG;

  libusb_context* ctx = nullptr;
  // Each connection gets its own libusb context, which every failure path below releases.
  int r = libusb_init(&ctx);
  if (r != LIBUSB_SUCCESS) return MassStorage_Inner_Ret_Libusb2DeviceIo(r);
  libusb_device** devices = nullptr;
  ssize_t total = libusb_get_device_list(ctx, &devices);
  if (total < 0) {
    libusb_exit(ctx);
    return DEVIO_ERR_ENUM_FAIL;
  }

  std::unique_ptr<MassStorageUsbDevice> d(new (std::nothrow) MassStorageUsbDevice);
  // Stays UNKOWN when no device matches the path.
  uint32_t rc = d ? DEVIO_ERR_UNKOWN : DEVIO_ERR_HOST_MEMORY;
  for (ssize_t i = 0; d && i < total; ++i) {
    // Path matching writes the ids, interface and endpoints into d, even for a device that is
    // later skipped.
    if (MassStorage_Inner_ComparePath_Libusb(devices[i], path, &d->vendorId, &d->productId, &d->interfaceNumber,
                                             &d->inEndpoint, &d->outEndpoint) != DEVIO_OK)
      continue;
    r = libusb_open(devices[i], &d->handle);
    // A device whose open is not supported is passed over for a later match; any other open result
    // ends the search.
    if (r == LIBUSB_ERROR_NOT_SUPPORTED) continue;
    rc = MassStorage_Inner_Ret_Libusb2DeviceIo(r);
    break;
  }
  // The list is freed with unref; an opened handle keeps its own reference to its device.
  libusb_free_device_list(devices, 1);
  if (rc != DEVIO_OK) {
    if (d && d->handle) libusb_close(d->handle);
    libusb_exit(ctx);
    return rc;
  }

  d->context = ctx;
  std::memcpy(d->path, path, std::strlen(path) + 1);
  // Waits MASSSTORAGE_CONNECT_SETTLE_MS after opening, before the lock is created.
  rc = DEVComm_CommUtilRetConvert(CommUtil_Sleep(MASSSTORAGE_CONNECT_SETTLE_MS));
  if (rc == DEVIO_OK) {
    std::string lockName;
    try {
      lockName = std::string(MASSSTORAGE_LOCK_PREFIX) + path;
      rc = DEVComm_CommUtilRetConvert(CommUtil_Mutex_Init(lockName.c_str(), &d->mutex));
    } catch (const std::bad_alloc&) {
      rc = DEVIO_ERR_HOST_MEMORY;
    }
  }
  if (rc != DEVIO_OK) {
    // d is still owned by the unique_ptr here and is freed on return.
    libusb_close(d->handle);
    libusb_exit(ctx);
    return rc;
  }
  *handle = d.release();
  return DEVIO_OK;
}

uint32_t MassStorage_DisConnect_Ex_Libusb(void* handle, const _deviceContext* context) {
  (void)context;
  auto* d = static_cast<MassStorageUsbDevice*>(handle);
  if (!d) return DEVIO_ERR_ARGUMENTBAD;
  if (d->handle) {
    // Any interface claimed during exchanges is released before the handle is closed.
    MassStorage_Inner_release_interface(d->handle, d->interfaceNumber, &d->detachedInterface);
    libusb_close(d->handle);
  }
  if (d->context) libusb_exit(d->context);
  CommUtil_Mutex_Destroy(d->mutex);
  delete d;
  return DEVIO_OK;
}

uint32_t MassStorage_SendCmd_Ex_Libusb(void* handle, const _deviceContext* context, const uint8_t* command,
                                       uint32_t commandLength, uint8_t* reply, uint32_t* replyLength) {
  auto* d = static_cast<MassStorageUsbDevice*>(handle);
  // reply and replyLength are required even for a write, which does not use them.
  if (!d || !command || !reply || !replyLength) return DEVIO_ERR_ARGUMENTBAD;
  // Locked before the context check, so the guard releases the lock on every later return.
  uint32_t rc = CommUtil_Mutex_Lock(d->mutex);
  if (rc != 0) return DEVComm_CommUtilRetConvert(rc);
  Unlock unlock{d->mutex};

  if (!context) return DEVIO_ERR_CALL_NOT_SUPPORTED;
  // One deadline spans the wrapper, data and status phases, including any claim and resend in
  // between.
  const Deadline deadline(context->timeoutValid ? context->timeout : MASSSTORAGE_DEFAULT_TIMEOUT_MS);
  if (context->mode != 1 && context->mode != 2) return DEVIO_ERR_CALL_NOT_SUPPORTED;

  if (commandLength == 0) return DEVIO_ERR_ARGUMENTBAD;
  const uint32_t n = command[0];
  if (n == 0 || n > MASSSTORAGE_MAX_CDB_LENGTH || commandLength < n + 1) return DEVIO_ERR_ARGUMENTBAD;
  if (context->mode == 1) return writeExchange(d, context, command, commandLength, deadline);
  // A read command carries only its block, and its length is capped at MASSSTORAGE_MAX_TRANSFER.
  if (commandLength != n + 1 || *replyLength > MASSSTORAGE_MAX_TRANSFER) return DEVIO_ERR_ARGUMENTBAD;
  return readExchange(d, context, command, reply, *replyLength, deadline);
}

uint32_t MassStorage_Reset_Ex_Libusb(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length) {
  (void)handle;
  (void)context;
  (void)buffer;
  (void)length;
  // Returns success without touching the device or its arguments.
  return DEVIO_OK;
}

// Each exported enumerator uses the filter with the same number.
#define MASSSTORAGE_ENUMERATOR(code)                                                                 \
  uint32_t MassStorage_EnumDevice_Libusb_##code(void* reserved, char* list, uint32_t* length,       \
                                                uint32_t* count) {                                   \
    return MassStorage_Inner_EnumDevice_Ex_Libusb(filter##code, reserved, list, length, count);     \
  }
MASSSTORAGE_ENUMERATOR(24)
MASSSTORAGE_ENUMERATOR(28)
MASSSTORAGE_ENUMERATOR(34)
MASSSTORAGE_ENUMERATOR(43)
MASSSTORAGE_ENUMERATOR(50)
MASSSTORAGE_ENUMERATOR(107)
MASSSTORAGE_ENUMERATOR(108)
#undef MASSSTORAGE_ENUMERATOR

}  // extern "C"

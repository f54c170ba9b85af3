/*
 * Implements the HID transport over libusb. Enumeration and path matching go to the USB scanner
 * with a rule that accepts class-3 interfaces and interrupt endpoints. A connection is a heap
 * HID_DEVICE that owns its own libusb context, open handle, reply buffer and named mutex, and that
 * pointer is the handle passed between calls. Connect finds the device by path and opens it
 * without claiming the interface. SendCmd takes the path's mutex and runs one exchange, claiming
 * the interface only after a transfer fails with COMMUNICATE_FAIL. DisConnect releases the
 * interface and frees everything.
 */
#include "Hid.h"

#include <libusb.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "CommUtil_Log.h"
#include "CommUtil_Mutex.h"
#include "CommUtil_Time.h"
#include "USBWBF.h"
#include "UsbInterfaceScan.h"

namespace {

// Sentinel in m_detached_interface meaning no kernel driver has been detached; release is given it
// as the value to reset to.
constexpr uint8_t kNoInterface = 255;

/* One connection. The context, handle and reply buffer are owned. */
struct HID_DEVICE {
  libusb_context* m_context = nullptr;
  libusb_device_handle* m_handle = nullptr;
  COMMUTIL_MUTEX_HANDLE m_mutex = nullptr;
  std::string m_path;
  uint16_t m_vendor_id = 0;
  uint16_t m_product_id = 0;
  uint8_t m_interface = 0;
  uint8_t m_detached_interface = kNoInterface;
  uint8_t m_in_endpoint = 0;
  uint8_t m_out_endpoint = 0;
  // Every read lands in this buffer of HID_REPLY_BUFFER_SIZE bytes before being copied out.
  // m_reply_length records the byte count of the last read and starts at the buffer size.
  uint8_t* m_reply = nullptr;
  uint64_t m_reply_length = 0;
};

/* Frees everything a connection holds (each part only when present). */
void destroyDevice(HID_DEVICE* d) {
  if (!d) return;
  // The handle is closed before libusb_exit because it belongs to that context. Connect also uses
  // this function to free a partly built connection.
  if (d->m_handle) libusb_close(d->m_handle);
  if (d->m_context) libusb_exit(d->m_context);
  if (d->m_mutex) CommUtil_Mutex_Destroy(d->m_mutex);
  delete[] d->m_reply;
  delete d;
}

/* HID-class interfaces, reports on their interrupt endpoints. */
const UsbInterfaceRule kRule = {
    [](const libusb_interface_descriptor& s) { return s.bInterfaceClass == HID_INTERFACE_CLASS; },
    [](const libusb_endpoint_descriptor& e) {
      return (e.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_INTERRUPT;
    },
    USBWBF_Inner_Ret_Libusb2DeviceIo,
};

// libusb treats a timeout of 0 as no limit, so a limit above UINT_MAX milliseconds is clamped
// rather than cast, which could wrap to a short or zero wait.
unsigned int clampTimeout(uint64_t ms) { return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(ms); }

/* Sends every byte on the interrupt OUT endpoint; a limited phase shares one
 * deadline across its transfers. */
uint32_t sendcmd_out(HID_DEVICE* d, const uint8_t* command, uint32_t length, uint64_t limitMs) {
  Deadline deadline(limitMs);
  uint32_t sent = 0;
  do {
    unsigned int t = 0;
    // With a limit, t is never 0 here: an expired deadline returns TIMEOUT first, since passing 0
    // would make libusb wait without end.
    if (limitMs) {
      uint64_t left = deadline.remainingMs();
      if (left == 0) return DEVIO_ERR_TIMEOUT;
      t = clampTimeout(left);
    }
    int n = 0;
    int r = libusb_interrupt_transfer(d->m_handle, d->m_out_endpoint, const_cast<uint8_t*>(command + sent),
                                      static_cast<int>(length - sent), &n, t);
    if (r != LIBUSB_SUCCESS) return Hid_Inner_Ret_Libusb2DeviceIo(r);
    // Example: length 0 sends one empty transfer with n 0. The check is skipped, and the loop ends
    // because 0 < 0 is false.
    if (n <= 0 && length > 0) return DEVIO_ERR_COMMUNICATE_FAIL;  // no progress: never spin
    sent += static_cast<uint32_t>(n < 0 ? 0 : n);
  } while (sent < length);
  return DEVIO_OK;
}

/* One interrupt IN transfer of at most min(*replyLength, buffer) bytes. */
uint32_t sendcmd_in(HID_DEVICE* d, uint8_t* reply, uint32_t* replyLength, uint64_t limitMs) {
  // The read is capped by both the caller's size and the buffer; for example, *replyLength 200000
  // asks for only 102400 bytes.
  uint32_t want = *replyLength < HID_REPLY_BUFFER_SIZE ? *replyLength : HID_REPLY_BUFFER_SIZE;
  int n = 0;
  int r = libusb_interrupt_transfer(d->m_handle, d->m_in_endpoint, d->m_reply, static_cast<int>(want), &n,
                                    clampTimeout(limitMs));
  if (r != LIBUSB_SUCCESS) return Hid_Inner_Ret_Libusb2DeviceIo(r);
  uint32_t got = n < 0 ? 0 : static_cast<uint32_t>(n);
  d->m_reply_length = got;
  if (*replyLength < got) {
    *replyLength = got;
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  if (got) std::memcpy(reply, d->m_reply, got);
  *replyLength = got;
  return DEVIO_OK;
}

// A failed claim is only logged; the repeated transfer that follows then decides the result.
void claim(HID_DEVICE* d) {
  uint32_t rc = Hid_Inner_claim_interface(d->m_handle, d->m_interface, &d->m_detached_interface);
  if (rc != DEVIO_OK) COMMUTIL_LOG(nullptr, 2, "claim of interface %u on %s failed: 0x%x", d->m_interface,
                                   d->m_path.c_str(), rc);
}

uint32_t writeWithRetry(HID_DEVICE* d, const uint8_t* command, uint32_t length, uint64_t limitMs) {
  uint32_t rc = sendcmd_out(d, command, length, limitMs);
  // Only COMMUNICATE_FAIL triggers a claim and one repeat; a timeout or any other code returns as
  // is. The repeat resends from the first byte with a fresh deadline.
  if (rc == DEVIO_ERR_COMMUNICATE_FAIL) {
    claim(d);
    rc = sendcmd_out(d, command, length, limitMs);
  }
  return rc;
}

uint32_t readWithRetry(HID_DEVICE* d, uint8_t* reply, uint32_t* replyLength, uint64_t limitMs) {
  uint32_t rc = sendcmd_in(d, reply, replyLength, limitMs);
  if (rc == DEVIO_ERR_COMMUNICATE_FAIL) {
    claim(d);
    rc = sendcmd_in(d, reply, replyLength, limitMs);
  }
  return rc;
}

uint32_t exchange(HID_DEVICE* d, const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                  uint8_t* reply, uint32_t* replyLength) {
  // A limit of 0 means no limit in each phase. This happens with no context, or with a timeout not
  // marked valid: for example, timeout 500 with timeoutValid false still waits without end.
  uint64_t limit = context && context->timeoutValid ? context->timeout : 0;
  uint32_t mode = context ? context->mode : 0;
  if (mode == 1) {
    if (!command) return DEVIO_ERR_ARGUMENTBAD;
    return writeWithRetry(d, command, commandLength, limit);
  }
  if (mode == 2) {
    if (!reply || !replyLength) return DEVIO_ERR_ARGUMENTBAD;
    return readWithRetry(d, reply, replyLength, limit);
  }
  if (!command || !reply || !replyLength) return DEVIO_ERR_ARGUMENTBAD;
  uint32_t rc = writeWithRetry(d, command, commandLength, limit);
  if (rc != DEVIO_OK) return rc;
  return sendcmd_in(d, reply, replyLength, limit);
}

}  // namespace

extern "C" {

uint32_t Hid_Inner_Ret_Libusb2DeviceIo(int r) { return USBWBF_Inner_Ret_Libusb2DeviceIo(r); }

uint32_t Hid_Inner_CheckPidVid(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                              const uint16_t* productIds, uint32_t number) {
  return UsbScan_MatchPair(descriptor, vendorIds, productIds, number);
}

uint32_t Hid_Inner_MakePath(libusb_device* device, uint8_t interfaceNumber, char* text, uint32_t* length) {
  return UsbScan_MakePath(device, interfaceNumber, text, length);
}

uint32_t Hid_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, uint32_t number, char* list,
                                 uint32_t* length, uint32_t* count) {
  if (!vendorIds || !productIds || !length || !count) return DEVIO_ERR_ARGUMENTBAD;
  return UsbScan_Enumerate(
      [&](const libusb_device_descriptor& dd) {
        return Hid_Inner_CheckPidVid(&dd, vendorIds, productIds, number) == DEVIO_OK;
      },
      kRule, HID_ENUM_LIST_SIZE, list, length, count);
}

uint32_t Hid_Inner_ComparePath(libusb_device* device, const char* path, uint16_t* vendorId, uint16_t* productId,
                               uint8_t* interfaceNumber, uint8_t* inEndpoint, uint8_t* outEndpoint) {
  return UsbScan_ComparePath(device, path, kRule, vendorId, productId, interfaceNumber, inEndpoint, outEndpoint);
}

uint32_t Hid_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached) {
  return UsbScan_ClaimInterface(handle, interfaceNumber, detached, Hid_Inner_Ret_Libusb2DeviceIo);
}

uint32_t Hid_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached) {
  return UsbScan_ReleaseInterface(handle, interfaceNumber, detached, kNoInterface, Hid_Inner_Ret_Libusb2DeviceIo);
}

uint32_t Hid_Connect_Ex(const char* path, const _deviceContext* context, void** handle) {
  (void)context;
  if (!path || !*path || !handle) return DEVIO_ERR_ARGUMENTBAD;
  libusb_context* ctx = nullptr;
  // Each connection gets its own libusb context. It is owned by the HID_DEVICE on success and
  // exited on every failure path.
  int r = libusb_init(&ctx);
  if (r != LIBUSB_SUCCESS) return Hid_Inner_Ret_Libusb2DeviceIo(r);
  libusb_device** devices = nullptr;
  ssize_t total = libusb_get_device_list(ctx, &devices);
  if (total < 0) {
    libusb_exit(ctx);
    return DEVIO_ERR_ENUM_FAIL;
  }

  uint32_t rc = DEVIO_ERR_UNKOWN;  // no device of that path
  HID_DEVICE* d = nullptr;
  // The first device with a matching HID interface path is taken. ComparePath also yields the ids,
  // the interface and the endpoint addresses stored in the connection.
  for (ssize_t i = 0; i < total; ++i) {
    uint16_t vid = 0, pid = 0;
    uint8_t itf = 0, in = 0, out = 0;
    if (Hid_Inner_ComparePath(devices[i], path, &vid, &pid, &itf, &in, &out) != DEVIO_OK) continue;
    libusb_device_handle* h = nullptr;
    r = libusb_open(devices[i], &h);
    // A device libusb cannot open on this platform is skipped in favour of later entries; any
    // other open error ends the search with its converted code.
    if (r == LIBUSB_ERROR_NOT_SUPPORTED) continue;
    if (r != LIBUSB_SUCCESS) {
      rc = Hid_Inner_Ret_Libusb2DeviceIo(r);
      break;
    }
    d = new (std::nothrow) HID_DEVICE;
    if (d) d->m_reply = new (std::nothrow) uint8_t[HID_REPLY_BUFFER_SIZE];
    // Both allocations use nothrow, so a memory failure becomes HOST_MEMORY. The open handle is
    // closed here because d does not own it yet.
    if (!d || !d->m_reply) {
      delete d;
      d = nullptr;
      libusb_close(h);
      rc = DEVIO_ERR_HOST_MEMORY;
      break;
    }
    d->m_context = ctx;
    d->m_handle = h;
    d->m_path = path;
    d->m_vendor_id = vid;
    d->m_product_id = pid;
    d->m_interface = itf;
    d->m_in_endpoint = in;
    d->m_out_endpoint = out;
    d->m_reply_length = HID_REPLY_BUFFER_SIZE;
    rc = DEVIO_OK;
    break;
  }
  libusb_free_device_list(devices, 1);  // the open handle keeps its device
  if (!d) {
    libusb_exit(ctx);
    return rc;
  }

  uint32_t s = CommUtil_Sleep(HID_CONNECT_SETTLE_MS);
  // The mutex is named after the path; for example, path "0001:0005:00" gives
  // "Hid_Lock_0001:0005:00". A failure of the pause or the mutex frees the whole connection,
  // including the handle and context d now owns.
  if (s == 0) s = CommUtil_Mutex_Init((HID_LOCK_PREFIX + d->m_path).c_str(), &d->m_mutex);
  if (s != 0) {
    destroyDevice(d);
    return DEVComm_CommUtilRetConvert(s);
  }
  *handle = d;
  return DEVIO_OK;
}

uint32_t Hid_DisConnect_Ex(void* handle, const _deviceContext* context) {
  (void)context;
  if (!handle) return DEVIO_ERR_ARGUMENTBAD;
  auto* d = static_cast<HID_DEVICE*>(handle);
  // The interface is released, and a detached driver given back, before destroyDevice closes the
  // handle. A failed release is only logged, and disconnect still returns DEVIO_OK.
  if (d->m_handle) {
    uint32_t rc = Hid_Inner_release_interface(d->m_handle, d->m_interface, &d->m_detached_interface);
    if (rc != DEVIO_OK) COMMUTIL_LOG(nullptr, 3, "release of %s: 0x%x", d->m_path.c_str(), rc);
  }
  destroyDevice(d);
  return DEVIO_OK;
}

uint32_t Hid_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                        uint8_t* reply, uint32_t* replyLength) {
  if (!handle) return DEVIO_ERR_ARGUMENTBAD;
  auto* d = static_cast<HID_DEVICE*>(handle);
  // The guard holds the path's named mutex for the whole exchange, so two connections to one path
  // never interleave transfers. A lock failure returns before any transfer.
  CommMutexGuard lock(d->m_mutex);
  if (lock.code() != 0) return DEVComm_CommUtilRetConvert(lock.code());
  return exchange(d, context, command, commandLength, reply, replyLength);
}

uint32_t Hid_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length) {
  (void)handle;
  (void)context;
  (void)buffer;
  (void)length;
  return DEVIO_OK;
}

}  // extern "C"

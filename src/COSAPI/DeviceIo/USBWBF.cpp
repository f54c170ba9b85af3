/*
 * Implements the vendor-class USB transport over libusb. Enumeration, path matching and interface
 * claiming go through the UsbScan helpers with one rule: class 0xFF interfaces and non-interrupt
 * endpoints. Connect finds the device whose path matches and hands the libusb context, device list
 * and handle to a new USB_WBF_DEVICE. SendCmd runs each exchange under that object's per-path
 * recursive lock. A write phase loops until every byte is out within one deadline and is tried
 * once more after a fresh claim. A read phase is one bulk transfer into the object's reply buffer,
 * copied out only when the caller's buffer is large enough.
 */
#include "USBWBF.h"

#include <libusb.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "CommUtil_Log.h"
#include "CommUtil_Time.h"
#include "USB_WBF_DEVICE.h"
#include "UsbInterfaceScan.h"

namespace {

constexpr uint8_t kVendorClass = 0xFF;

/* Vendor-class interfaces, exchanges on their non-interrupt endpoints. */
const UsbInterfaceRule kRule = {
    [](const libusb_interface_descriptor& s) { return s.bInterfaceClass == kVendorClass; },
    [](const libusb_endpoint_descriptor& e) {
      // Only interrupt endpoints are excluded, so ComparePath takes the first remaining IN and OUT
      // endpoint of the interface.
      return (e.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_INTERRUPT;
    },
    USBWBF_Inner_Ret_Libusb2DeviceIo,
};

/* The libusb time-out of one phase: 0 (no limit) without a valid context time-out. */
uint64_t phaseTimeout(const _deviceContext* context) {
  // With a valid context timeout of, say, 2000, each phase gets 2000 ms of its own, so a
  // write-then-read exchange can take up to 4000 ms; 0 makes libusb wait without limit.
  return context && context->timeoutValid ? context->timeout : 0;
}

/* Milliseconds left of a phase for the next transfer; 0 from a limited phase
 * that has run out is reported as a time-out by the caller. */
unsigned int transferTimeout(uint64_t limitMs, const Deadline& deadline, bool* expired) {
  *expired = false;
  // Without a limit, libusb's 0 (wait for ever) is passed through and the deadline is never
  // consulted.
  if (limitMs == 0) return 0;
  uint64_t left = deadline.remainingMs();
  if (left == 0) {
    *expired = true;
    return 0;
  }
  // The remaining milliseconds are clamped to the unsigned int libusb takes: a 1000 ms phase with
  // 250 ms left gives the next transfer 250 ms.
  return left > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(left);
}

/* Sends every byte on the OUT endpoint within one deadline. */
uint32_t sendcmd_out(USB_WBF_DEVICE* d, const uint8_t* command, uint32_t length, uint64_t limitMs) {
  // One deadline covers the whole command, so partial transfers share the phase's time rather than
  // each getting it anew.
  Deadline deadline(limitMs);
  uint32_t sent = 0;
  while (sent < length) {
    bool expired = false;
    unsigned int t = transferTimeout(limitMs, deadline, &expired);
    if (expired) return DEVIO_ERR_TIMEOUT;
    int n = 0;
    // Each transfer starts after the bytes already sent; if libusb takes 512 of 1000 bytes, the
    // next pass sends the last 488.
    int r = libusb_bulk_transfer(d->m_handle, d->m_out_endpoint, const_cast<uint8_t*>(command + sent),
                                 static_cast<int>(length - sent), &n, t);
    if (r != LIBUSB_SUCCESS) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
    if (n <= 0) return DEVIO_ERR_COMMUNICATE_FAIL;  // no progress: never spin
    sent += static_cast<uint32_t>(n);
  }
  return DEVIO_OK;
}

/* One read of at most USBWBF_REPLY_BUFFER_SIZE bytes into the object's buffer. */
uint32_t sendcmd_in(USB_WBF_DEVICE* d, uint8_t* reply, uint32_t* replyLength, uint64_t limitMs) {
  int n = 0;
  // The read is a single transfer, so it gets the whole phase limit directly, clamped like the
  // write's.
  unsigned int t = limitMs > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(limitMs);
  // The transfer always asks for the full buffer size, so the device's reply, not *replyLength,
  // decides how many bytes arrive.
  int r = libusb_bulk_transfer(d->m_handle, d->m_in_endpoint, d->m_reply.get(),
                               static_cast<int>(USBWBF_REPLY_BUFFER_SIZE), &n, t);
  if (r != LIBUSB_SUCCESS) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
  uint32_t got = n < 0 ? 0 : static_cast<uint32_t>(n);
  // A 300-byte reply for a 256-byte buffer leaves the caller's buffer untouched, sets *replyLength
  // to 300 and returns BUFFER_TOO_SMALL; the next read starts a new transfer, so those bytes are
  // gone.
  if (*replyLength < got) {
    *replyLength = got;
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  if (got) std::memcpy(reply, d->m_reply.get(), got);
  *replyLength = got;
  return DEVIO_OK;
}

/* A write, repeated once after a fresh claim when it failed on the wire. */
uint32_t writeWithRetry(USB_WBF_DEVICE* d, const uint8_t* command, uint32_t length, uint64_t limitMs) {
  uint32_t rc = sendcmd_out(d, command, length, limitMs);
  // Only these two codes are repeated. The whole command is sent again from its first byte with a
  // new full deadline, so a write can take up to twice the limit. The claim's result is not
  // checked; the second write's code is returned.
  if (rc == DEVIO_ERR_COMMUNICATE_FAIL || rc == DEVIO_ERR_TIMEOUT) {
    USBWBF_Inner_claim_interface(d->m_handle, d->m_interface, &d->m_detached_interface);
    rc = sendcmd_out(d, command, length, limitMs);
  }
  return rc;
}

}  // namespace

extern "C" {

uint32_t USBWBF_Inner_Ret_Libusb2DeviceIo(int r) {
  switch (r) {
    case LIBUSB_SUCCESS:
      return DEVIO_OK;
    // Failures in transit map to COMMUNICATE_FAIL, one of the two codes writeWithRetry repeats.
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_NOT_FOUND:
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
    default:  // NO_DEVICE, OVERFLOW, PIPE, OTHER and every other value
      return DEVIO_ERR_UNKOWN;
  }
}

uint32_t USBWBF_Inner_IsEWalletDevice(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                                      const uint16_t* productIds, uint32_t number) {
  return UsbScan_MatchPair(descriptor, vendorIds, productIds, number);
}

uint32_t USBWBF_Inner_MakePath(libusb_device* device, uint8_t interfaceNumber, char* text, uint32_t* length) {
  return UsbScan_MakePath(device, interfaceNumber, text, length);
}

uint32_t USBWBF_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, uint32_t number,
                                    char* list, uint32_t* length, uint32_t* count) {
  // number is not checked here: with 0, MatchPair gives ARGUMENTBAD for every device, so the list
  // comes back empty rather than failing.
  if (!vendorIds || !productIds || !length || !count) return DEVIO_ERR_ARGUMENTBAD;
  return UsbScan_Enumerate(
      [&](const libusb_device_descriptor& dd) {
        return USBWBF_Inner_IsEWalletDevice(&dd, vendorIds, productIds, number) == DEVIO_OK;
      },
      kRule, USBWBF_ENUM_LIST_SIZE, list, length, count);
}

uint32_t USBWBF_Inner_ComparePath(libusb_device* device, const char* path, uint16_t* vendorId, uint16_t* productId,
                                  uint8_t* interfaceNumber, uint8_t* inEndpoint, uint8_t* outEndpoint) {
  return UsbScan_ComparePath(device, path, kRule, vendorId, productId, interfaceNumber, inEndpoint, outEndpoint);
}

uint32_t USBWBF_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached) {
  if (!handle || !detached) return DEVIO_ERR_ARGUMENTBAD;
  *detached = 255;
  return UsbScan_ClaimInterface(handle, interfaceNumber, detached, USBWBF_Inner_Ret_Libusb2DeviceIo);
}

uint32_t USBWBF_Connect_Ex(const char* path, const _deviceContext* context, void** handle) {
  (void)context;
  // The context is not read; only the path selects the device.
  if (!path || !*path || !handle) return DEVIO_ERR_ARGUMENTBAD;
  libusb_context* ctx = nullptr;
  int r = libusb_init(&ctx);
  if (r != LIBUSB_SUCCESS) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
  libusb_device** devices = nullptr;
  // The context and list made here are either handed to the connection object or freed on every
  // exit path of this function.
  ssize_t total = libusb_get_device_list(ctx, &devices);
  if (total < 0) {
    libusb_exit(ctx);
    return DEVIO_ERR_ENUM_FAIL;
  }
  // An empty bus gives UNKOWN, the same code as a path that matches no device.
  if (total == 0) {
    libusb_free_device_list(devices, 1);
    libusb_exit(ctx);
    return DEVIO_ERR_UNKOWN;
  }

  uint32_t rc = DEVIO_ERR_UNKOWN;  // no device of that path
  for (ssize_t i = 0; i < total; ++i) {
    uint16_t vid = 0, pid = 0;
    uint8_t itf = 0, in = 0, out = 0;
    // Devices whose descriptors fail, or that lack a matching class-0xFF interface with both
    // endpoints, are skipped rather than treated as errors.
    if (USBWBF_Inner_ComparePath(devices[i], path, &vid, &pid, &itf, &in, &out) != DEVIO_OK) continue;
    libusb_device_handle* h = nullptr;
    r = libusb_open(devices[i], &h);
    // A device libusb cannot open on this platform is passed over and the search goes on; any
    // other open failure ends it.
    if (r == LIBUSB_ERROR_NOT_SUPPORTED) continue;
    if (r != LIBUSB_SUCCESS) {
      rc = USBWBF_Inner_Ret_Libusb2DeviceIo(r);
      break;
    }
    auto* d = new (std::nothrow) USB_WBF_DEVICE;
    // The reply buffer is allocated once per connection and reused by every read.
    if (d) d->m_reply.reset(new (std::nothrow) uint8_t[USBWBF_REPLY_BUFFER_SIZE]);
    if (!d || !d->m_reply) {
      delete d;
      libusb_close(h);
      rc = DEVIO_ERR_HOST_MEMORY;
      break;
    }
    // From here the object owns the context, the list and the handle.
    d->m_context = ctx;
    d->m_list = devices;
    d->m_device = devices[i];
    d->m_handle = h;
    d->m_path = path;
    d->m_vendor_id = vid;
    d->m_product_id = pid;
    d->m_interface = itf;
    d->m_in_endpoint = in;
    d->m_out_endpoint = out;
    d->m_reply_length = USBWBF_REPLY_BUFFER_SIZE;
    d->m_last_use = 0;
    // On a sleep failure, deleting d closes the handle and frees the list and context it now owns,
    // so nothing here frees them again.
    uint32_t s = CommUtil_Sleep(100);  // lets the device settle before the claim
    if (s != 0) {
      delete d;
      return DEVComm_CommUtilRetConvert(s);
    }
    // A failed claim is only logged and the connection is still returned; a later write that fails
    // is repeated after a fresh claim.
    uint32_t claimed = USBWBF_Inner_claim_interface(h, itf, &d->m_detached_interface);
    if (claimed != DEVIO_OK)
      COMMUTIL_LOG(nullptr, 2, "claim of interface %u on %s failed: 0x%x", itf, path, claimed);
    // This must come after m_path is set, since the shared lock's key is built from it.
    d->init_mutex();
    *handle = d;
    return DEVIO_OK;
  }
  libusb_free_device_list(devices, 1);
  libusb_exit(ctx);
  return rc;
}

uint32_t USBWBF_DisConnect_Ex(void* handle, const _deviceContext* context) {
  (void)context;
  if (!handle) return DEVIO_ERR_ARGUMENTBAD;
  auto* d = static_cast<USB_WBF_DEVICE*>(handle);
  {
    // The handle is closed under the path's lock so the idle monitor, which closes it under the
    // same lock, cannot close it at the same time; nulling it keeps the destructor from closing it
    // again.
    std::lock_guard<std::recursive_mutex> g(*d->m_mutex);
    if (d->m_handle) {
      libusb_close(d->m_handle);
      d->m_handle = nullptr;
    }
  }
  // The destructor stops and joins the monitor, frees the list and context, and drops this
  // object's use of the lock.
  delete d;
  return DEVIO_OK;
}

uint32_t USBWBF_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                           uint32_t commandLength, uint8_t* reply, uint32_t* replyLength) {
  if (!handle) return DEVIO_ERR_ARGUMENTBAD;
  auto* d = static_cast<USB_WBF_DEVICE*>(handle);
  // The lock is held for the whole exchange, so the idle monitor, which takes the same lock,
  // cannot close the handle mid-transfer.
  std::lock_guard<std::recursive_mutex> g(*d->m_mutex);
  // The timestamp is taken before any transfer, so the monitor measures idleness from the start of
  // the last exchange.
  d->m_last_use = CommUtil_GetMonotonicMs();

  // A null handle here means the idle monitor closed it; reopening uses the kept device, and the
  // claim's result is ignored as at connect.
  if (!d->m_handle) {
    libusb_device_handle* h = nullptr;
    int r = libusb_open(d->m_device, &h);
    if (r != LIBUSB_SUCCESS) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
    d->m_handle = h;
    USBWBF_Inner_claim_interface(h, d->m_interface, &d->m_detached_interface);
  }
  uint64_t limit = phaseTimeout(context);

  if (context && context->command == USBWBF_COMMAND_IDLE_MONITOR) {
    if (!d->m_monitor) {
      // The argument, when present, must point to a uint64_t of milliseconds; a monitor already
      // running keeps its first idle time.
      uint64_t idle = context->argument ? *static_cast<const uint64_t*>(context->argument) : USBWBF_DEFAULT_IDLE_MS;
      if (!d->start_monitor(idle)) return DEVIO_ERR_MUTEX_ERROR;
    }
    return DEVIO_OK;
  }

  // A null context gives mode 0, which takes the write-then-read path below.
  uint32_t mode = context ? context->mode : 0;
  if (mode == 1) {
    if (!command) return DEVIO_ERR_ARGUMENTBAD;
    return writeWithRetry(d, command, commandLength, limit);
  }
  if (mode == 2) {
    if (!reply || !replyLength) return DEVIO_ERR_ARGUMENTBAD;
    return sendcmd_in(d, reply, replyLength, limit);
  }
  // The default exchange needs both buffers, and a failed write skips the read.
  if (!command || !reply || !replyLength) return DEVIO_ERR_ARGUMENTBAD;
  uint32_t rc = writeWithRetry(d, command, commandLength, limit);
  if (rc != DEVIO_OK) return rc;
  return sendcmd_in(d, reply, replyLength, limit);
}

uint32_t USBWBF_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length) {
  (void)handle;
  (void)context;
  (void)buffer;
  (void)length;
  return DEVIO_OK;
}

}  // extern "C"

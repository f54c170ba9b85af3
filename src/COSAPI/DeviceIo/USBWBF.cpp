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

namespace {

constexpr uint8_t kVendorClass = 0xFF;

/* Frees a configuration descriptor when the scope ends. */
struct ConfigGuard {
  libusb_config_descriptor* config = nullptr;
  ~ConfigGuard() {
    if (config) libusb_free_config_descriptor(config);
  }
};

/* The libusb time-out of one phase: 0 (no limit) without a valid context time-out. */
uint64_t phaseTimeout(const _deviceContext* context) {
  return context && context->timeoutValid ? context->timeout : 0;
}

/* Milliseconds left of a phase for the next transfer; 0 from a limited phase
 * that has run out is reported as a time-out by the caller. */
unsigned int transferTimeout(uint64_t limitMs, const Deadline& deadline, bool* expired) {
  *expired = false;
  if (limitMs == 0) return 0;
  uint64_t left = deadline.remainingMs();
  if (left == 0) {
    *expired = true;
    return 0;
  }
  return left > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(left);
}

/* Sends every byte on the OUT endpoint within one deadline. */
uint32_t sendcmd_out(USB_WBF_DEVICE* d, const uint8_t* command, uint32_t length, uint64_t limitMs) {
  Deadline deadline(limitMs);
  uint32_t sent = 0;
  while (sent < length) {
    bool expired = false;
    unsigned int t = transferTimeout(limitMs, deadline, &expired);
    if (expired) return DEVIO_ERR_TIMEOUT;
    int n = 0;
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
  unsigned int t = limitMs > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(limitMs);
  int r = libusb_bulk_transfer(d->m_handle, d->m_in_endpoint, d->m_reply.get(),
                               static_cast<int>(USBWBF_REPLY_BUFFER_SIZE), &n, t);
  if (r != LIBUSB_SUCCESS) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
  uint32_t got = n < 0 ? 0 : static_cast<uint32_t>(n);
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
  if (!descriptor || !vendorIds || !productIds || number == 0) return DEVIO_ERR_ARGUMENTBAD;
  for (uint32_t i = 0; i < number; ++i)
    if (descriptor->idVendor == vendorIds[i] && descriptor->idProduct == productIds[i]) return DEVIO_OK;
  return DEVIO_ERR_UNKOWN;
}

uint32_t USBWBF_Inner_MakePath(libusb_device* device, uint8_t interfaceNumber, char* text, uint32_t* length) {
  if (!device || !length) return DEVIO_ERR_ARGUMENTBAD;
  char path[32];
  int n = std::snprintf(path, sizeof path, "%04x:%04x:%02x", libusb_get_bus_number(device),
                        libusb_get_device_address(device), interfaceNumber);
  uint32_t needed = static_cast<uint32_t>(n) + 1;
  if (!text) {
    *length = needed;
    return DEVIO_OK;
  }
  if (*length < needed) {
    *length = needed;
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(text, path, needed);
  *length = needed;
  return DEVIO_OK;
}

uint32_t USBWBF_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, uint32_t number,
                                    char* list, uint32_t* length, uint32_t* count) {
  if (!vendorIds || !productIds || !length || !count) return DEVIO_ERR_ARGUMENTBAD;
  libusb_context* ctx = nullptr;
  int r = libusb_init(&ctx);
  if (r != LIBUSB_SUCCESS) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
  libusb_device** devices = nullptr;
  ssize_t total = libusb_get_device_list(ctx, &devices);
  if (total < 0) {
    libusb_exit(ctx);
    return DEVIO_ERR_ENUM_FAIL;
  }

  std::string local;  // the paths, each with its terminator; at most USBWBF_ENUM_LIST_SIZE bytes
  uint32_t found = 0;
  uint32_t rc = DEVIO_OK;
  for (ssize_t i = 0; i < total && rc == DEVIO_OK; ++i) {
    libusb_device_descriptor dd{};
    r = libusb_get_device_descriptor(devices[i], &dd);
    if (r != LIBUSB_SUCCESS) {
      rc = USBWBF_Inner_Ret_Libusb2DeviceIo(r);
      break;
    }
    if (USBWBF_Inner_IsEWalletDevice(&dd, vendorIds, productIds, number) != DEVIO_OK) continue;
    ConfigGuard cfg;
    r = libusb_get_config_descriptor(devices[i], 0, &cfg.config);
    if (r != LIBUSB_SUCCESS) {
      rc = USBWBF_Inner_Ret_Libusb2DeviceIo(r);
      break;
    }
    bool listed = false;
    for (int k = 0; k < cfg.config->bNumInterfaces && !listed; ++k) {
      const libusb_interface& itf = cfg.config->interface[k];
      for (int a = 0; a < itf.num_altsetting && !listed; ++a) {
        if (itf.altsetting[a].bInterfaceClass != kVendorClass) continue;
        char path[32];
        uint32_t plen = sizeof path;
        USBWBF_Inner_MakePath(devices[i], itf.altsetting[a].bInterfaceNumber, path, &plen);
        if (local.size() + plen > USBWBF_ENUM_LIST_SIZE) {
          rc = DEVIO_ERR_BUFFER_TOO_SMALL;
          break;
        }
        local.append(path, plen);
        ++found;
        listed = true;
      }
    }
  }
  libusb_free_device_list(devices, 1);
  libusb_exit(ctx);
  if (rc != DEVIO_OK) return rc;

  if (local.size() <= USBWBF_ENUM_LIST_SIZE - 2 && found != 0) local.push_back('\0');
  uint32_t used = static_cast<uint32_t>(local.size());
  if (list && *length < used) {
    *length = used;
    *count = found;
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  if (list && used) std::memcpy(list, local.data(), used);
  *length = used;
  *count = found;
  return DEVIO_OK;
}

uint32_t USBWBF_Inner_ComparePath(libusb_device* device, const char* path, uint16_t* vendorId, uint16_t* productId,
                                  uint8_t* interfaceNumber, uint8_t* inEndpoint, uint8_t* outEndpoint) {
  if (!device || !path || !*path || !vendorId || !productId || !interfaceNumber || !inEndpoint || !outEndpoint)
    return DEVIO_ERR_ARGUMENTBAD;
  libusb_device_descriptor dd{};
  int r = libusb_get_device_descriptor(device, &dd);
  if (r != LIBUSB_SUCCESS) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
  ConfigGuard cfg;
  r = libusb_get_config_descriptor(device, 0, &cfg.config);
  if (r != LIBUSB_SUCCESS) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);

  bool matched = false, haveIn = false, haveOut = false;
  for (int k = 0; k < cfg.config->bNumInterfaces; ++k) {
    const libusb_interface& itf = cfg.config->interface[k];
    for (int a = 0; a < itf.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = itf.altsetting[a];
      if (alt.bInterfaceClass != kVendorClass) continue;
      char made[32];
      uint32_t plen = sizeof made;
      USBWBF_Inner_MakePath(device, alt.bInterfaceNumber, made, &plen);
      if (std::strcmp(made, path) != 0) continue;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_INTERRUPT) continue;
        if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
          if (!haveIn) *inEndpoint = ep.bEndpointAddress;
          haveIn = true;
        } else {
          if (!haveOut) *outEndpoint = ep.bEndpointAddress;
          haveOut = true;
        }
      }
      *vendorId = dd.idVendor;
      *productId = dd.idProduct;
      *interfaceNumber = alt.bInterfaceNumber;
      matched = true;
      break;  // the next interface
    }
  }
  return matched && haveIn && haveOut ? DEVIO_OK : DEVIO_ERR_ENUM_FAIL;
}

uint32_t USBWBF_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached) {
  if (!handle || !detached) return DEVIO_ERR_ARGUMENTBAD;
  *detached = 255;
  int r = libusb_claim_interface(handle, interfaceNumber);
  if (r == LIBUSB_ERROR_BUSY) {
    if (libusb_detach_kernel_driver(handle, interfaceNumber) == LIBUSB_SUCCESS) *detached = interfaceNumber;
    r = libusb_claim_interface(handle, interfaceNumber);
  }
  return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
}

uint32_t USBWBF_Connect_Ex(const char* path, const _deviceContext* context, void** handle) {
  (void)context;
  if (!path || !*path || !handle) return DEVIO_ERR_ARGUMENTBAD;
  libusb_context* ctx = nullptr;
  int r = libusb_init(&ctx);
  if (r != LIBUSB_SUCCESS) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
  libusb_device** devices = nullptr;
  ssize_t total = libusb_get_device_list(ctx, &devices);
  if (total < 0) {
    libusb_exit(ctx);
    return DEVIO_ERR_ENUM_FAIL;
  }
  if (total == 0) {
    libusb_free_device_list(devices, 1);
    libusb_exit(ctx);
    return DEVIO_ERR_UNKOWN;
  }

  uint32_t rc = DEVIO_ERR_UNKOWN;  // no device of that path
  for (ssize_t i = 0; i < total; ++i) {
    uint16_t vid = 0, pid = 0;
    uint8_t itf = 0, in = 0, out = 0;
    if (USBWBF_Inner_ComparePath(devices[i], path, &vid, &pid, &itf, &in, &out) != DEVIO_OK) continue;
    libusb_device_handle* h = nullptr;
    r = libusb_open(devices[i], &h);
    if (r == LIBUSB_ERROR_NOT_SUPPORTED) continue;
    if (r != LIBUSB_SUCCESS) {
      rc = USBWBF_Inner_Ret_Libusb2DeviceIo(r);
      break;
    }
    auto* d = new (std::nothrow) USB_WBF_DEVICE;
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
    uint32_t s = CommUtil_Sleep(100);  // lets the device settle before the claim
    if (s != 0) {
      delete d;
      return DEVComm_CommUtilRetConvert(s);
    }
    uint32_t claimed = USBWBF_Inner_claim_interface(h, itf, &d->m_detached_interface);
    if (claimed != DEVIO_OK)
      COMMUTIL_LOG(nullptr, 2, "claim of interface %u on %s failed: 0x%x", itf, path, claimed);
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
    std::lock_guard<std::recursive_mutex> g(*d->m_mutex);
    if (d->m_handle) {
      libusb_close(d->m_handle);
      d->m_handle = nullptr;
    }
  }
  delete d;
  return DEVIO_OK;
}

uint32_t USBWBF_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                           uint32_t commandLength, uint8_t* reply, uint32_t* replyLength) {
  if (!handle) return DEVIO_ERR_ARGUMENTBAD;
  auto* d = static_cast<USB_WBF_DEVICE*>(handle);
  std::lock_guard<std::recursive_mutex> g(*d->m_mutex);
  d->m_last_use = CommUtil_GetMonotonicMs();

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
      uint64_t idle = context->argument ? *static_cast<const uint64_t*>(context->argument) : USBWBF_DEFAULT_IDLE_MS;
      if (!d->start_monitor(idle)) return DEVIO_ERR_MUTEX_ERROR;
    }
    return DEVIO_OK;
  }

  uint32_t mode = context ? context->mode : 0;
  if (mode == 1) {
    if (!command) return DEVIO_ERR_ARGUMENTBAD;
    return writeWithRetry(d, command, commandLength, limit);
  }
  if (mode == 2) {
    if (!reply || !replyLength) return DEVIO_ERR_ARGUMENTBAD;
    return sendcmd_in(d, reply, replyLength, limit);
  }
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

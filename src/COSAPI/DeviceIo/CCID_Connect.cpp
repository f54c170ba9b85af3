/* CCID reader transport: claiming, connect and disconnect. */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CCID_Inner.h"
#include "CommUtil_Time.h"
#include "DeviceIo_CCID.h"

// If the claim is refused as busy, the kernel driver is detached and the claim is retried once;
// the second attempt decides the result. *detached records the interface only when detaching
// worked, so the release knows whether to reattach.
uint32_t CCID_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached) {
  if (handle == nullptr || detached == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  *detached = CCID_NO_INTERFACE;
  int r = libusb_claim_interface(handle, interfaceNumber);
  if (r == LIBUSB_ERROR_BUSY) {
    if (libusb_detach_kernel_driver(handle, interfaceNumber) == LIBUSB_SUCCESS) {
      *detached = interfaceNumber;
    }
    r = libusb_claim_interface(handle, interfaceNumber);
  }
  return CCID_Inner_Ret_Libusb2DeviceIo(r);
}

uint32_t CCID_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached) {
  if (handle == nullptr || detached == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  int r = libusb_release_interface(handle, interfaceNumber);
  // The kernel driver gets the interface back only once it is released.
  if (r == LIBUSB_SUCCESS && *detached != CCID_NO_INTERFACE) {
    libusb_attach_kernel_driver(handle, *detached);
    *detached = CCID_NO_INTERFACE;
  }
  return CCID_Inner_Ret_Libusb2DeviceIo(r);
}

namespace {

/* Frees what a connection record holds, the record included. The slot thread
 * must not run any more. */
void destroyRecord(CCID_DEVICE* device) {
  // Each member is checked so that a record abandoned at any step of connect can be passed.
  // Handles are closed before libusb_exit ends their context.
  if (device->handle != nullptr) {
    libusb_close(device->handle);
  }
  if (device->context != nullptr) {
    libusb_exit(device->context);
  }
  if (device->mutex != nullptr) {
    CommUtil_Mutex_Destroy(device->mutex);
  }
  if (device->abortMutex != nullptr) {
    CommUtil_Mutex_Destroy(device->abortMutex);
  }
  // free ignores a null pointer, so a record that never got a reply buffer needs no check.
  std::free(device->replyBuffer);
  delete device;
}

/* Opens the first listed device whose smart-card setting has the path. */
uint32_t openByPath(libusb_context* context, const char* path, libusb_device_handle** handle, libusb_device** found,
                    CCID_MATCH* match) {
  libusb_device** devices = nullptr;
  ssize_t n = libusb_get_device_list(context, &devices);
  if (n < 0) {
    return DEVIO_ERR_ENUM_FAIL;
  }
  // This code is returned when no listed device matches the path.
  uint32_t code = DEVIO_ERR_UNKOWN;
  for (ssize_t d = 0; d < n; ++d) {
    if (CCID_Inner_ComparePath(devices[d], path, match) != DEVIO_OK) {
      continue;
    }
    int r = libusb_open(devices[d], handle);
    // A device libusb cannot open on this platform is skipped. Any other open result, success or
    // failure, ends the search with its code.
    if (r == LIBUSB_ERROR_NOT_SUPPORTED) {
      continue;
    }
    code = CCID_Inner_Ret_Libusb2DeviceIo(r);
    if (code == DEVIO_OK) {
      *found = devices[d];
    }
    break;
  }
  libusb_free_device_list(devices, 1);  // an open handle keeps its device
  return code;
}

}  // namespace

uint32_t CCID_Connect_Ex(const char* path, const _deviceContext* context, void** handle) {
  (void)context;
  if (handle == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  *handle = nullptr;
  if (path == nullptr || path[0] == '\0') {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  auto* device = new (std::nothrow) CCID_DEVICE;
  if (device == nullptr) {
    return DEVIO_ERR_HOST_MEMORY;
  }
  int r = libusb_init(&device->context);
  if (r != LIBUSB_SUCCESS) {
    // The context is reset so destroyRecord does not exit one that never started.
    device->context = nullptr;
    destroyRecord(device);
    return CCID_Inner_Ret_Libusb2DeviceIo(r);
  }
  CCID_MATCH match;
  libusb_device* usb = nullptr;
  uint32_t code = openByPath(device->context, path, &device->handle, &usb, &match);
  if (code != DEVIO_OK) {
    // The handle is reset so destroyRecord never closes one that did not open.
    device->handle = nullptr;
    destroyRecord(device);
    return code;
  }
  libusb_reset_device(device->handle);  // its result does not matter

  device->replyBuffer = static_cast<uint8_t*>(std::malloc(CCID_REPLY_BUFFER_SIZE));
  if (device->replyBuffer == nullptr) {
    destroyRecord(device);
    return DEVIO_ERR_HOST_MEMORY;
  }
  // replyLength records the capacity of the reply buffer just allocated.
  device->replyLength = CCID_REPLY_BUFFER_SIZE;
  device->vendorId = match.vendorId;
  device->productId = match.productId;
  device->interfaceNumber = match.interfaceNumber;
  device->interruptEndpoint = match.interruptEndpoint;
  device->bulkInEndpoint = match.bulkInEndpoint;
  device->bulkOutEndpoint = match.bulkOutEndpoint;
  std::memcpy(device->classDescriptor, match.classDescriptor, sizeof device->classDescriptor);
  device->detachedInterface = CCID_NO_INTERFACE;
  device->sequence = 0;
  CCID_Inner_GetStringDescriptor(usb, device->handle, match.stringIndex, device->interfaceText,
                                 sizeof device->interfaceText);
  uint32_t size = sizeof device->path;
  CCID_Inner_MakePath(usb, device->interfaceNumber, device->interfaceText, device->path, &size);

  // Connect waits 100 ms before claiming the interface; a failing sleep fails the connect.
  code = DEVComm_CommUtilRetConvert(CommUtil_Sleep(100));
  if (code == DEVIO_OK) {
    CCID_Inner_claim_interface(device->handle, device->interfaceNumber, &device->detachedInterface);
    // The locks are named after the path made from the reader's own interface
    // text, whatever text the caller's path carried.
    std::string name(device->path);
    code = DEVComm_CommUtilRetConvert(CommUtil_Mutex_Init(("USBCCID_Lock_" + name).c_str(), &device->mutex));
    if (code == DEVIO_OK) {
      code = DEVComm_CommUtilRetConvert(
          CommUtil_Mutex_Init(("USBCCID_AbortLock_" + name).c_str(), &device->abortMutex));
    }
  }
  if (code == DEVIO_OK) {
    code = CCID_Inner_StartInterruptThread(device);
  }
  // On any later failure, the thread is stopped, the interface is released and the kernel driver
  // reattached if it was detached, then the record is freed; this matches the order disconnect
  // uses.
  if (code != DEVIO_OK) {
    CCID_Inner_StopInterruptThread(device);
    CCID_Inner_release_interface(device->handle, device->interfaceNumber, &device->detachedInterface);
    destroyRecord(device);
    return code;
  }
  *handle = device;
  return DEVIO_OK;
}

uint32_t CCID_DisConnect_Ex(void* handle, const _deviceContext* context) {
  auto* device = static_cast<CCID_DEVICE*>(handle);
  if (device == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  if (device->handle != nullptr) {
    // The caller's timeout is used only when it is marked valid and nonzero; otherwise
    // CCID_POWEROFF_TIMEOUT_MS is used.
    uint64_t timeout = (context != nullptr && context->timeoutValid && context->timeout != 0)
                           ? context->timeout
                           : CCID_POWEROFF_TIMEOUT_MS;
    {
      // Power-off runs under the device lock, which is released before the slot thread is stopped.
      // destroyRecord requires that thread to have ended already.
      CommMutexGuard guard(device->mutex);
      CCID_Inner_PowerOff(device, timeout);  // its result does not matter
    }
    CCID_Inner_StopInterruptThread(device);
    CCID_Inner_release_interface(device->handle, device->interfaceNumber, &device->detachedInterface);
  }
  destroyRecord(device);
  return DEVIO_OK;
}

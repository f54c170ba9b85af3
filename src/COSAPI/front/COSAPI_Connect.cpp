// Library context, connection and disconnection.
#include <cstdlib>
#include <cstring>

#include "BaseAPIEx.h"
#include "COSAPIContext.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "CommUtil_Log.h"
#include "DevAPI.h"

namespace {

constexpr const char* kLogTag = nullptr;  // the library's default tag
constexpr uint32_t kLogLevel = 4;

// The caller's per-call context (or the defaults for null) in both forms the
// connection steps need: the library's for the device objects, the transport
// layer's for the dispatch.
struct ConnectionContext {
  _cosDeviceContext cos{};
  _deviceContext dev{};

  explicit ConnectionContext(const _cosDeviceContext* caller) {
    BaseAPIEx::init_cosctx(caller, &cos);
    BaseAPIEx::init_devctx(&cos, &dev);
  }
};

// Closes a handle that no device-management object closes (a failed
// connection, a device without one); a failure leaves the device open in the
// transport layer, which is all that can be said about it.
void closeHandle(void* handle, const _deviceContext* context) {
  uint32_t rc = DeviceIo_DisConnect_Ex(handle, context);
  if (rc != DEVIO_OK) {
    COMMUTIL_LOG(kLogTag, kLogLevel, "closing the device failed: 0x%x", rc);
  }
}

}  // namespace

uint32_t COSAPI_Inner_InitContextWith(_COSAPIContext** libraryContextOut, void* deviceHandle, _COSAPI_COSTYPE cosType,
                                      COSAPI_InstanceBuilder build) {
  if (libraryContextOut == nullptr || build == nullptr) return COS_ERR_ARGUMENTBAD;
  auto* libraryContext = static_cast<_COSAPIContext*>(calloc(1, sizeof(_COSAPIContext)));
  if (libraryContext == nullptr) {
    *libraryContextOut = nullptr;
    return COS_ERR_HOST_MEMORY;
  }
  COSInstance* instance = nullptr;
  uint32_t rc = build(deviceHandle, cosType, &instance);
  if (rc != COS_OK) {
    free(libraryContext);
    *libraryContextOut = nullptr;
    return rc;
  }
  libraryContext->deviceHandle = deviceHandle;
  libraryContext->instance = instance;
  libraryContext->cosType = cosType;
  *libraryContextOut = libraryContext;
  return COS_OK;
}

uint32_t COSAPI_Inner_ConnectWith(const _COSAPI_ENUM_ELEMENT* element, const _cosDeviceContext* context,
                                  _COSAPIContext** libraryContextOut, COSAPI_InstanceBuilder build) {
  if (element == nullptr || libraryContextOut == nullptr || build == nullptr) return COS_ERR_ARGUMENTBAD;

  _DEV_DEVTYPE devType = DEV_DEVTYPE_FREE;
  uint32_t rc = COSFactory::devTypeFromCOSType(element->cosType, &devType);
  if (rc != COS_OK) return rc;

  _DEV_ENUM_ELEMENT record{};
  record.devType = devType;
  static_assert(sizeof(record.path) == sizeof(element->devName));
  memcpy(record.path, element->devName, sizeof(record.path));
  const ConnectionContext connection(context);

  void* handle = nullptr;
  rc = DeviceIo_Connect_Ex(&record, &connection.dev, &handle);
  if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);

  _COSAPIContext* libraryContext = nullptr;
  rc = COSAPI_Inner_InitContextWith(&libraryContext, handle, element->cosType, build);
  if (rc != COS_OK) {
    closeHandle(handle, &connection.dev);
    return rc;
  }

  DevAPI* devAPI = libraryContext->instance->devAPI();
  if (devAPI == nullptr) {
    rc = COS_ERR_NOT_SUPPORTED;
  } else {
    rc = devAPI->initdevice(handle, &connection.cos, reinterpret_cast<const uint8_t*>(element->devName),
                            sizeof(element->devName));
  }
  if (rc != COS_OK) {
    closeHandle(handle, &connection.dev);
    COSAPI_Inner_FreeContext(libraryContext);
    return rc;
  }
  *libraryContextOut = libraryContext;
  return COS_OK;
}

extern "C" {

uint32_t COSAPI_Inner_InitContext(_COSAPIContext** libraryContextOut, void* deviceHandle, _COSAPI_COSTYPE cosType) {
  return COSAPI_Inner_InitContextWith(libraryContextOut, deviceHandle, cosType, &COSFactory::getCOSInstance);
}

uint32_t COSAPI_Inner_FreeContext(_COSAPIContext* libraryContext) {
  if (libraryContext == nullptr) return COS_OK;
  COSFactory::releaseCOSInstance(libraryContext->instance);
  free(libraryContext);
  return COS_OK;
}

uint32_t COSAPI_Connect(const _COSAPI_ENUM_ELEMENT* element, const _cosDeviceContext* context,
                        _COSAPIContext** libraryContextOut) {
  return COSAPI_Inner_ConnectWith(element, context, libraryContextOut, &COSFactory::getCOSInstance);
}

uint32_t COSAPI_DisConnect(_COSAPIContext* libraryContext, const _cosDeviceContext* context) {
  if (libraryContext == nullptr) return COS_ERR_ARGUMENTBAD;
  const ConnectionContext connection(context);
  DevAPI* devAPI = libraryContext->instance != nullptr ? libraryContext->instance->devAPI() : nullptr;
  uint32_t rc = COS_ERR_NOT_SUPPORTED;
  if (devAPI != nullptr) {
    rc = devAPI->uninitdevice(libraryContext->deviceHandle, &connection.cos);
  } else if (libraryContext->deviceHandle != nullptr) {
    // Nothing closes the device for the library: close it here, and still
    // say that the device type has no device-management object.
    closeHandle(libraryContext->deviceHandle, &connection.dev);
  }
  COSAPI_Inner_FreeContext(libraryContext);
  return rc;
}

}  // extern "C"

// _COSAPIContext: the library context of one connected device, and the
// library-internal forms of the entry layer's connection steps.
//
// The context couples the transport layer's device handle, the device
// instance the factory built for the device type, and that device type. It is
// made zero-filled with calloc and freed with free; it owns the instance but
// not the handle, which the device-management object's uninitdevice closes on
// disconnection (or the connect function directly when a connection fails
// half-way).
#ifndef COSAPI_FRONT_COSAPICONTEXT_H
#define COSAPI_FRONT_COSAPICONTEXT_H

#include <cstdint>

#include "COSAPI.h"

class COSInstance;

struct _COSAPIContext {
  void* deviceHandle;
  COSInstance* instance;
  _COSAPI_COSTYPE cosType;
};

// Builds the device instance of cosType for an open device handle; on
// failure *instanceOut is null. COSFactory::getCOSInstance is the library's.
using COSAPI_InstanceBuilder = uint32_t (*)(void* deviceHandle, _COSAPI_COSTYPE cosType, COSInstance** instanceOut);

// COSAPI_Inner_InitContext with the instance made by `build`.
uint32_t COSAPI_Inner_InitContextWith(_COSAPIContext** libraryContextOut, void* deviceHandle, _COSAPI_COSTYPE cosType,
                                      COSAPI_InstanceBuilder build);

// COSAPI_Connect with the instance made by `build`; same contract.
uint32_t COSAPI_Inner_ConnectWith(const _COSAPI_ENUM_ELEMENT* element, const _cosDeviceContext* context,
                                  _COSAPIContext** libraryContextOut, COSAPI_InstanceBuilder build);

#endif  // COSAPI_FRONT_COSAPICONTEXT_H

// COSFactory: the device-type factory. Maps library device types to
// transport device types (and back) through the type tables (COSTypeTable),
// makes a type's Core and builds and releases the device instance of a
// connected device. It has no state; every operation is static and returns a
// library code.
#ifndef COSAPI_FRONT_COSFACTORY_H
#define COSAPI_FRONT_COSFACTORY_H

#include <cstdint>

#include "COSAPI_Records.h"
#include "DeviceIo.h"

class COSInstance;
class CommonCore;

class COSFactory {
public:
  // A new Core for the library device type; the caller owns it. Null
  // coreOut: "ARGUMENTBAD"; a type without a Core, or whose Core family is
  // not built: "NOT_SUPPORTED".
  static uint32_t getCommonCore(_COSAPI_COSTYPE cosType, CommonCore** coreOut);

  // Builds the device instance of a connected device from the type's Core
  // (buildCOSInstance). deviceHandle is not used: the instance's objects get
  // the handle with every call. Null instanceOut: "ARGUMENTBAD".
  static uint32_t getCOSInstance(void* deviceHandle, _COSAPI_COSTYPE cosType, COSInstance** instanceOut);

  // Builds a device instance with `core`, which this call deletes whatever
  // the outcome. Asks the Core for its transport, then for its objects in
  // the order e-wallet, fingerprint, PIN, device management, smart token,
  // disk, test, reader, key and certificate, tax, printer, FIDO data, SPI.
  // The first failure ends the build: every object made so far and the
  // transport are deleted, *instanceOut is set to null and the failure
  // returned unchanged. Null core or instanceOut: "ARGUMENTBAD" (the core is
  // still deleted).
  static uint32_t buildCOSInstance(CommonCore* core, COSInstance** instanceOut);

  // Destroys an instance; null is accepted. Returns 0.
  static uint32_t releaseCOSInstance(COSInstance* instance);

  // The transport device type of a library device type. Null devTypeOut:
  // "ARGUMENTBAD"; no transport type: "DEV_TYPE_UNSUPPORT", *devTypeOut
  // untouched.
  static uint32_t devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devTypeOut);

  // The library device types serving a transport device type, in list order.
  // *countOut receives the list's length; a non-null cosTypesOut receives the
  // list and must hold it whole (at most COSFactory::kMaxCOSTypesPerDevType
  // entries). Null countOut: "ARGUMENTBAD"; no library type:
  // "DEV_TYPE_UNSUPPORT".
  static constexpr uint32_t kMaxCOSTypesPerDevType = 14;
  static uint32_t cosTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* cosTypesOut, uint32_t* countOut);
};

#endif  // COSAPI_FRONT_COSFACTORY_H

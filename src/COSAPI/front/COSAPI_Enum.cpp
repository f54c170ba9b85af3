// Enumeration, the conversions between library and transport device types,
// and the library configuration word.
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "COSAPI.h"
#include "COSFactory.h"
#include "CommUtil_Log.h"

namespace {

constexpr const char* kLogTag = nullptr;  // the library's default tag
constexpr uint32_t kLogLevel = 4;

// Transport records asked of the transport layer in one enumeration.
constexpr uint32_t kEnumCapacity = 256;

std::atomic<uint32_t> g_libraryConfigure{0};

// Number of library device types serving a transport record; 0 for a
// transport type no library type serves (such a device is left out, so one
// unrelated device does not break every caller's enumeration).
uint32_t cosTypeCount(const _DEV_ENUM_ELEMENT& record, uint32_t* countOut) {
  uint32_t count = 0;
  uint32_t rc = COSFactory::cosTypesFromDevType(record.devType, nullptr, &count);
  if (rc == COS_ERR_DEV_TYPE_UNSUPPORT) {
    COMMUTIL_LOG(kLogTag, kLogLevel, "device %.511s of transport type %u has no library device type, skipped",
                 record.path, static_cast<unsigned>(record.devType));
    count = 0;
    rc = COS_OK;
  }
  if (rc == COS_OK) *countOut = count;
  return rc;
}

}  // namespace

extern "C" {

uint32_t COSAPI_EnumDevice(void* enumParam, _COSAPI_ENUM_ELEMENT* elements, uint64_t* count) {
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  std::unique_ptr<_DEV_ENUM_ELEMENT[]> records(new (std::nothrow) _DEV_ENUM_ELEMENT[kEnumCapacity]);
  if (!records) return COS_ERR_HOST_MEMORY;

  uint32_t found = kEnumCapacity;
  uint32_t rc = DeviceIo_EnumDevice_Ex(enumParam, records.get(), &found);
  if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);
  if (found > kEnumCapacity) return COS_ERR_BUFFER_TOO_SMALL;  // not promised by the dispatch; never trusted

  uint64_t needed = 0;
  for (uint32_t i = 0; i < found; ++i) {
    uint32_t types = 0;
    rc = cosTypeCount(records[i], &types);
    if (rc != COS_OK) return rc;
    needed += types;
  }
  if (elements == nullptr) {
    *count = needed;
    return COS_OK;
  }
  if (*count < needed) {
    *count = needed;
    return COS_ERR_BUFFER_TOO_SMALL;
  }

  uint64_t written = 0;
  for (uint32_t i = 0; i < found; ++i) {
    _COSAPI_COSTYPE types[COSFactory::kMaxCOSTypesPerDevType] = {};
    uint32_t typeCount = 0;
    if (COSFactory::cosTypesFromDevType(records[i].devType, nullptr, &typeCount) != COS_OK) continue;
    if (typeCount > COSFactory::kMaxCOSTypesPerDevType || written + typeCount > needed) return COS_ERR_UNKOWN;
    rc = COSFactory::cosTypesFromDevType(records[i].devType, types, &typeCount);
    if (rc != COS_OK) return rc;
    for (uint32_t t = 0; t < typeCount; ++t) {
      _COSAPI_ENUM_ELEMENT& element = elements[written++];
      element.cosType = types[t];
      static_assert(sizeof(element.devName) == sizeof(records[i].path));
      memcpy(element.devName, records[i].path, sizeof(element.devName));
      element.devName[sizeof(element.devName) - 1] = '\0';
    }
  }
  *count = written;
  return COS_OK;
}

uint32_t COSAPI_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devTypeOut) {
  return COSFactory::devTypeFromCOSType(cosType, devTypeOut);
}

uint32_t COSAPI_COSTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* cosTypes, uint32_t* count) {
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  uint32_t needed = 0;
  uint32_t rc = COSFactory::cosTypesFromDevType(devType, nullptr, &needed);
  if (rc != COS_OK) return rc;
  if (cosTypes == nullptr) {
    *count = needed;
    return COS_OK;
  }
  if (*count < needed) {
    *count = needed;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  rc = COSFactory::cosTypesFromDevType(devType, cosTypes, &needed);
  if (rc == COS_OK) *count = needed;
  return rc;
}

uint32_t COSAPI_SetLibraryConfigure(uint32_t word) {
  g_libraryConfigure.store(word, std::memory_order_relaxed);
  return COS_OK;
}

}  // extern "C"

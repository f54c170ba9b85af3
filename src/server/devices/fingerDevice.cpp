/*
 * Picks the fingerprint devices the configuration accepts from the library's enumeration, builds a
 * device object with three locks named after the device, and opens and vouches for its connection.
 * connect() takes the abort lock, then the exchange lock. It then either keeps a live connection
 * after one liveness query or runs fullConnect(). fullConnect() reads the configured keys, opens
 * the library connection, asks for the match place and the device information, runs authenticate()
 * and derives the features with getFeature(). A failed full connection always leaves the handle
 * null and the device marked not connected.
 */
#include "fingerDevice.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "alg_sm2.h"
#include "deviceConfig.h"
#include "fingerStorage.h"
#include "fingerThreadParam.h"

// Lets getFeature() turn the library's match place into a record place by comparison alone: both
// pairs of constants must agree, or the build stops.
static_assert(KO_STORE_PLACE_MODULE == COSAPI_FP_MATCH_ON_DEVICE && KO_STORE_PLACE_HOST == COSAPI_FP_MATCH_ON_HOST,
              "a host record's place is the library's match place");

namespace {

constexpr const char* LOG_TAG = "kobio";
constexpr uint32_t LOG_LEVEL = 4;
constexpr uint32_t LOG_LEVEL_ERROR = 1;

#define FD_LOG(...) COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, __VA_ARGS__)
#define FD_LOG_ERR(...) COMMUTIL_LOG(LOG_TAG, LOG_LEVEL_ERROR, __VA_ARGS__)

const char* codeName(uint32_t code) { return COSCommon_GetCOSReturnString(code); }

/* Device types whose fingerprint matching runs on the host. */
constexpr uint32_t kMatchOnHostTypes[] = {37, 52, 54, 55, 56, 57, 64, 67, 81, 83, 86, 88, 90, 173};

/* Data-bits code of 8 bits in the device context. */
constexpr uint8_t kDataBits8 = 3;

/* Fills `out` from the cryptographic random source. */
uint32_t randomBytes(unsigned char* out, size_t length) {
  // RAND_bytes answers 1 on success; any other answer becomes COS_ERR_UNKOWN so callers stop
  // before using the buffer. Callers pass 16 or 32 bytes, far inside the int range of the cast.
  if (RAND_bytes(out, static_cast<int>(length)) != 1) {
    FD_LOG_ERR("random source failed");
    return COS_ERR_UNKOWN;
  }
  return COS_OK;
}

/* The three lock names, "<prefix><device name>". */
uint32_t makeMutex(const char* prefix, const char* devName, COMMUTIL_MUTEX_HANDLE* out) {
  // Example: prefix "op_mutex_" and device "/dev/ttyS1" give the name "op_mutex_/dev/ttyS1".
  char name[1024];
  int n = snprintf(name, sizeof name, "%s%s", prefix, devName);
  // snprintf returns the length it would have written, so a negative result or one of 1024 or more
  // means the name was cut; a cut name is refused, not used.
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return COS_ERR_MUTEX_ERROR;
  // On failure *out is reset to null, so the destructor, which destroys only non-null handles,
  // skips it.
  if (CommUtil_Mutex_Init(name, out) != 0) {
    *out = nullptr;
    return COS_ERR_MUTEX_ERROR;
  }
  return COS_OK;
}

/* Why a serial port of the configuration is not among the enumerated ones. */
std::string missingPortReason(const char* path) {
  struct stat st;
  // errno is read right after stat, before another call can change it: ENOENT gives "does not
  // exist", any other failure quotes strerror.
  if (stat(path, &st) != 0) {
    return errno == ENOENT ? std::string("does not exist") : std::string("cannot be examined: ") + strerror(errno);
  }
  if (!S_ISCHR(st.st_mode)) return "is not a character device";
  // Reached for an existing character device: the path is right, but the library's enumeration did
  // not report it.
  return "is not among the serial ports found (no serial driver, or no UART behind it)";
}

/* Zero-terminated copy of the device name field (the field may be full). */
void copyElement(const _COSAPI_ENUM_ELEMENT* in, _COSAPI_ENUM_ELEMENT* out) {
  *out = *in;
  // Forces the last byte of devName to zero, so a name that filled the whole field is cut by one
  // byte instead of read past its end.
  out->devName[sizeof out->devName - 1] = '\0';
}

}  // namespace

uint32_t fingerDevice::enumDevice(_COSAPI_ENUM_ELEMENT* out, uint64_t* ioCount) {
  return enumDevice(deviceConfig::getInstance(), out, ioCount);
}

uint32_t fingerDevice::enumDevice(deviceConfig* config, _COSAPI_ENUM_ELEMENT* out, uint64_t* ioCount) {
  FD_LOG("enter function %s", __func__);
  uint32_t ret = COS_OK;
  // out may be null (a count query), but config and ioCount may not.
  if (config == nullptr || ioCount == nullptr) {
    ret = COS_ERR_ARGUMENTBAD;
    FD_LOG("leave function %s, return code 0x%x", __func__, ret);
    return ret;
  }

  // Every local is declared and initialised before the first goto, since a goto may not jump past
  // an initialisation into its scope.
  _devConfigHardwareType hwType{};
  _COSAPI_COSTYPE types[FINGER_DEVICE_ENUM_CAPACITY];
  uint64_t typeCount = FINGER_DEVICE_ENUM_CAPACITY;
  std::vector<_COSAPI_ENUM_ELEMENT> all;
  std::vector<size_t> picked;
  uint64_t innerCount = FINGER_DEVICE_ENUM_CAPACITY;
  uint64_t pathCount = 0;
  char** paths = nullptr;

  ret = config->getHardwareType(&hwType);
  if (ret != COS_OK) goto done;
  ret = config->getSupportedCOSTypes(types, &typeCount);
  if (ret != COS_OK) goto done;
  pathCount = config->getUartPathCount();
  paths = config->getUartPaths();

  // innerCount carries the capacity of 256 into the library and the number found out of it.
  all.resize(FINGER_DEVICE_ENUM_CAPACITY);
  ret = COSAPI_EnumDevice(nullptr, all.data(), &innerCount);
  FD_LOG("COSAPI_EnumDevice return %s, innerElementCount = %zd", codeName(ret), static_cast<size_t>(innerCount));
  if (ret != COS_OK) goto done;
  // Clamped so the loops below never index past the end of all, even when the library reports more
  // than it could store.
  if (innerCount > FINGER_DEVICE_ENUM_CAPACITY) innerCount = FINGER_DEVICE_ENUM_CAPACITY;

  for (size_t i = 0; i < innerCount; ++i) {
    _COSAPI_ENUM_ELEMENT& e = all[i];
    // Terminated in place so that the logs and strcmp below stay inside the field.
    e.devName[sizeof e.devName - 1] = '\0';
    FD_LOG("cosType[%zd] = %d", i, static_cast<int>(e.cosType));
    // With usb hardware every enumerated device goes on to the type check; with a serial type the
    // name must equal one of the configured paths exactly, and null path entries never match.
    if (hwType != DEV_CONFIG_HW_USB) {
      FD_LOG("checking devName[%zd]: %s", i, e.devName);
      bool matched = false;
      for (uint64_t p = 0; p < pathCount && !matched; ++p)
        matched = paths != nullptr && paths[p] != nullptr && std::strcmp(paths[p], e.devName) == 0;
      if (!matched) {
        FD_LOG("devName[%zd]: %s not match any device names we needed", i, e.devName);
        continue;
      }
      FD_LOG("devName[%zd]: %s matched", i, e.devName);
    }
    bool accepted = false;
    for (uint64_t t = 0; t < typeCount && !accepted; ++t) accepted = types[t] == e.cosType;
    if (!accepted) continue;
    FD_LOG("get supported cosType[%zd] = %d, devName[%zd]: %s", i, static_cast<int>(e.cosType), i, e.devName);
    // picked holds indexes into all, so the output keeps enumeration order. Example: three devices
    // enumerated, serial hardware, uart_paths {"/dev/ttyS1"}, and only element 1 so named with an
    // accepted type: picked = {1}.
    picked.push_back(i);
  }
  // A configured serial port that enumeration did not find is a mistake the
  // log names (once for each state of the configuration file).
  for (uint64_t p = 0; hwType != DEV_CONFIG_HW_USB && p < pathCount; ++p) {
    if (paths == nullptr || paths[p] == nullptr) continue;
    bool found = false;
    // Compared with every enumerated device, not only the picked ones, so a port that exists with
    // an unaccepted type is named only by the no-device warning below, and only when nothing was
    // picked.
    for (size_t i = 0; i < innerCount && !found; ++i) found = std::strcmp(all[i].devName, paths[p]) == 0;
    if (!found)
      config->warnOnce(std::string("serial port ") + paths[p] + " of \"uart_paths\" " + missingPortReason(paths[p]));
  }
  if (picked.empty()) config->warnNoDeviceAccepted(all.data(), innerCount);

  // Continuing the example: out non-null with *ioCount 0 gives BUFFER_TOO_SMALL and *ioCount 1
  // with nothing copied; *ioCount 1 or more copies element 1 into out[0].
  if (out == nullptr) {
    *ioCount = picked.size();
  } else if (*ioCount < picked.size()) {
    *ioCount = picked.size();
    ret = COS_ERR_BUFFER_TOO_SMALL;
  } else {
    for (size_t k = 0; k < picked.size(); ++k) out[k] = all[picked[k]];
    *ioCount = picked.size();
  }

done:
  FD_LOG("leave function %s, return code 0x%x", __func__, ret);
  return ret;
}

fingerDevice::fingerDevice(const _COSAPI_ENUM_ELEMENT* element)
    : fingerDevice(element, deviceConfig::getInstance()) {}

fingerDevice::fingerDevice(const _COSAPI_ENUM_ELEMENT* element, deviceConfig* config)
    : fingerDevice(element, config, fingerStorage::DEFAULT_ROOT) {}

// The store is built before the element is checked, so even an object refused for a null element
// has one for the destructor to delete.
fingerDevice::fingerDevice(const _COSAPI_ENUM_ELEMENT* element, deviceConfig* config, const char* storageRoot)
    : m_config(config),
      m_storage(new fingerStorage(storageRoot != nullptr ? storageRoot : fingerStorage::DEFAULT_ROOT)) {
  FD_LOG("enter function %s", __func__);
  if (element == nullptr) {
    m_construct_result = COS_ERR_ARGUMENTBAD;
  } else {
    _COSAPI_ENUM_ELEMENT copy;
    copyElement(element, &copy);
    // Locks are made in the order operation, list, abort; the first failure stops the chain, and
    // the locks already made stay for the destructor to destroy.
    m_construct_result = makeMutex("op_mutex_", copy.devName, &m_op_mutex);
    if (m_construct_result == COS_OK)
      m_construct_result = makeMutex("get_list_mutex_", copy.devName, &m_get_list_mutex);
    if (m_construct_result == COS_OK) m_construct_result = makeMutex("abort_mutex_", copy.devName, &m_abort_mutex);
    // A half-built device keeps no identity: connect() refuses it.
    if (m_construct_result == COS_OK) m_element = copy;
  }
  FD_LOG("leave function %s, return code 0x%x", __func__, m_construct_result);
}

fingerDevice::~fingerDevice() {
  FD_LOG("enter function %s", __func__);
  // shutdown() ends a running worker and disconnects first, so no worker still holds a lock when
  // the locks are destroyed below.
  shutdown();
  if (m_op_mutex != nullptr) CommUtil_Mutex_Destroy(m_op_mutex);
  if (m_get_list_mutex != nullptr) CommUtil_Mutex_Destroy(m_get_list_mutex);
  if (m_abort_mutex != nullptr) CommUtil_Mutex_Destroy(m_abort_mutex);
  m_op_mutex = m_get_list_mutex = m_abort_mutex = nullptr;
  m_aborting = 0;
  m_getting_list = 0;
  m_claiming = 0;
  m_connecting = 0;
  free(m_claimer);
  m_claimer = nullptr;
  delete m_storage;
  m_storage = nullptr;
  FD_LOG("leave function %s, return code 0x%x", __func__, COS_OK);
}

uint32_t fingerDevice::getDeviceContext(_cosDeviceContext* ctx) {
  if (ctx == nullptr) return COS_ERR_ARGUMENTBAD;
  // Zeroed first, so every field not set below stays 0.
  std::memset(ctx, 0, sizeof *ctx);
  uint32_t baud = FINGER_DEVICE_DEFAULT_BAUDRATE;
  // Without a configuration the answer is ARGUMENTBAD, yet the context is still filled, with the
  // default 57600.
  uint32_t ret = m_config != nullptr ? m_config->getUartBaudrate(&baud) : COS_ERR_ARGUMENTBAD;
  // A failed query may have written into baud, so the default is put back.
  if (ret != COS_OK) baud = FINGER_DEVICE_DEFAULT_BAUDRATE;
  ctx->mode = 0;
  ctx->command = 0;
  ctx->argument = nullptr;
  ctx->baudRate = baud;
  ctx->flowControl = 0;
  ctx->dataBits = kDataBits8;
  ctx->parity = 0;
  ctx->stopBits = 0;
  ctx->timeoutValid = 1;
  ctx->timeout = FINGER_DEVICE_TIMEOUT_MS;
  return ret;
}

uint32_t fingerDevice::checkDeviceSupported() {
  FD_LOG("enter function %s", __func__);
  FD_LOG("leave function %s, return code 0x%x", __func__, COS_OK);
  return COS_OK;
}

uint32_t fingerDevice::isMOH(_COSAPI_COSTYPE type) {
  for (uint32_t t : kMatchOnHostTypes)
    if (t == static_cast<uint32_t>(type)) return COS_OK;
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t fingerDevice::getFeature(_COSAPI_COSTYPE type, uint32_t matchPlace, const _COSAPI_DevInfo* info,
                                  fingerDevFeature* out) {
  if (info == nullptr || out == nullptr) return COS_ERR_ARGUMENTBAD;
  out->m_fpdata_type = 1;
  out->m_product_id = info->productId;
  // Binding is dropped only when both hold: the type is listed as match-on-host, and the library
  // does not report on-device matching. A listed type that matches on the device, or any unlisted
  // type, binds (1).
  out->m_sn_binding = isMOH(type) == COS_OK && matchPlace != COSAPI_FP_MATCH_ON_DEVICE ? 0 : 1;
  // Any answer other than on-device becomes the host place.
  out->m_match_place = matchPlace == COSAPI_FP_MATCH_ON_DEVICE ? KO_STORE_PLACE_MODULE : KO_STORE_PLACE_HOST;
  FD_LOG("m_fpdata_type = %d, m_product_id = %d, m_sn_binding = %d", static_cast<int>(out->m_fpdata_type),
         static_cast<int>(out->m_product_id), static_cast<int>(out->m_sn_binding));
  return COS_OK;
}

_cosDeviceContext fingerDevice::queryContext() {
  _cosDeviceContext ctx;
  // Zeroed, so every field but the time-out keeps its default; 3000 ms bounds each query made with
  // it.
  std::memset(&ctx, 0, sizeof ctx);
  ctx.timeoutValid = 1;
  ctx.timeout = FINGER_DEVICE_QUERY_TIMEOUT_MS;
  return ctx;
}

uint32_t fingerDevice::disconnect() {
  // The exchange lock is recursive, so connect() can call this while holding it.
  // COSAPI_DisConnect's code is ignored: the state is cleared and 0 returned in any case.
  std::lock_guard<std::recursive_mutex> lock(m_exchange_mutex);
  if (m_connected) {
    COSAPI_DisConnect(m_handle, nullptr);
    m_connected = 0;
    m_handle = nullptr;
  }
  return COS_OK;
}

uint32_t fingerDevice::connect(unsigned char force) {
  FD_LOG("enter function %s", __func__);
  FD_LOG("force=%d", static_cast<int>(force));
  // A half-built object gets its lock-creation code back unchanged.
  uint32_t ret = m_construct_result;
  if (ret != COS_OK) {
    FD_LOG_ERR("device object is incomplete, refusing to connect");
    FD_LOG("leave function %s, return code 0x%x", __func__, ret);
    return ret;
  }

  if (m_closed) {
    ret = COS_ERR_CONNECT_FAIL;
    FD_LOG("device is shut down, refusing to connect");
    FD_LOG("leave function %s, return code 0x%x", __func__, ret);
    return ret;
  }

  // The flag is raised before waiting for the abort lock, so a worker holding that lock in its
  // status loop sees the request after its next poll and yields the lock.
  ++m_connecting;
  CommUtil_Mutex_Lock(m_abort_mutex);
  // Held across the liveness query and fullConnect(), so no other exchange interleaves with them.
  std::unique_lock<std::recursive_mutex> exchangeLock(m_exchange_mutex);

  bool alive = false;
  if (m_connected) {
    if (force) {
      disconnect();
    } else {
      _COSAPI_DevInfo scratch;
      const _cosDeviceContext query = queryContext();
      // The one liveness exchange: its answer lands in scratch and is discarded, so m_dev_info
      // keeps the values read at connection.
      ret = COSAPI_GetDeviceInfo(m_handle, &query, FINGER_DEVICE_ALIVE_MASK, &scratch);
      FD_LOG("COSAPI_GetDeviceInfo return %s", codeName(ret));
      if (ret == COS_OK)
        alive = true;
      else
        disconnect();
    }
  }
  // Runs when not connected, when forced, or when the liveness query failed.
  if (!alive) ret = fullConnect();
  // The exchange lock is released before the flag drops and the abort lock is freed, the reverse
  // of the order in which they were taken.
  exchangeLock.unlock();

  --m_connecting;
  CommUtil_Mutex_Unlock(m_abort_mutex);
  FD_LOG("leave function %s, return code 0x%x", __func__, ret);
  return ret;
}

uint32_t fingerDevice::fullConnect() {
  FD_LOG("not connected yet, connecting %s...", m_element.devName);

  // Without a configured verification key no device can be accepted: refuse
  // before anything is opened.
  unsigned char publicKey[DEVICE_CONFIG_PUBKEY_SIZE];
  // keyLength goes in as the buffer size and comes out as the key's length; any length but
  // DEVICE_CONFIG_PUBKEY_SIZE is refused like a missing key.
  uint64_t keyLength = sizeof publicKey;
  uint32_t ret = m_config != nullptr ? m_config->getDeviceVerifyPublicKey(publicKey, &keyLength)
                                     : COS_ERR_DEV_DATA_NOT_FOUND;
  if (ret != COS_OK || keyLength != sizeof publicKey) {
    FD_LOG_ERR("device verification public key is not configured (%s), refusing every device", codeName(ret));
    return COS_ERR_CRYPTO_FAIL;
  }

  // The modules' own public key (wraps the session key, checks module
  // signatures inside the library) comes from the configuration too; without
  // it the library keeps whatever it had, which is none unless set elsewhere.
  unsigned char moduleKey[DEVICE_CONFIG_PUBKEY_SIZE];
  uint64_t moduleKeyLength = sizeof moduleKey;
  // m_config is not null here, since that case returned above. A failure of
  // COSAPI_SetFPModulePublicKey is only logged: ret is overwritten by COSAPI_Connect.
  if (m_config->getModulePublicKey(moduleKey, &moduleKeyLength) == COS_OK && moduleKeyLength == sizeof moduleKey) {
    ret = COSAPI_SetFPModulePublicKey(moduleKey, moduleKeyLength);
    FD_LOG("COSAPI_SetFPModulePublicKey return %s", codeName(ret));
  } else {
    FD_LOG("module public key is not configured");
  }

  _cosDeviceContext ctx;
  // Its code is ignored: the context is filled with the default baud rate even when the query
  // fails.
  getDeviceContext(&ctx);

  _COSAPIContext* handle = nullptr;
  ret = COSAPI_Connect(&m_element, &ctx, &handle);
  FD_LOG("COSAPI_Connect return %s", codeName(ret));
  if (ret != COS_OK) {
    _devConfigHardwareType hwType{};
    if (m_config->getHardwareType(&hwType) == COS_OK && hwType != DEV_CONFIG_HW_USB)
      m_config->warnOnce(std::string("serial port ") + m_element.devName + " of \"uart_paths\" could not be opened: " +
                         codeName(ret));
    return ret;
  }
  // Stored before the further queries, so the disconnect at the end closes it whichever step
  // fails.
  m_handle = handle;

  // A device type whose fingerprint object neither enrols, verifies nor
  // lists fingers (none at all, or an image-only sensor) can do none of the
  // service's operations: refused before any exchange.
  uint32_t matchPlace = 0;
  ret = COSAPI_GetFPMatchPlace(m_handle, &matchPlace);
  FD_LOG("COSAPI_GetFPMatchPlace return %s, place = %u", codeName(ret), matchPlace);
  if (ret != COS_OK) {
    FD_LOG_ERR("device type %d has no fingerprint operations the service can use (enrolment, verification, list)",
               static_cast<int>(m_element.cosType));
    ret = COS_ERR_NOT_SUPPORTED;
  }

  const _cosDeviceContext query = queryContext();
  if (ret == COS_OK) {
    ret = COSAPI_GetDeviceInfo(m_handle, &query, FINGER_DEVICE_INFO_MASK, &m_dev_info);
    FD_LOG("COSAPI_GetDeviceInfo return %s", codeName(ret));
  }
  if (ret == COS_OK) {
    // serialNumber may fill its field with no terminator, so it is copied into a buffer one byte
    // longer and terminated for the log.
    char sn[sizeof m_dev_info.serialNumber + 1];
    std::memcpy(sn, m_dev_info.serialNumber, sizeof m_dev_info.serialNumber);
    sn[sizeof m_dev_info.serialNumber] = '\0';
    FD_LOG("sn: %s, value2: 0x%x, enrollCount: %u, productId: 0x%x", sn, m_dev_info.deviceValue2,
           m_dev_info.enrollCount, m_dev_info.productId);
    ret = checkDeviceSupported();
    FD_LOG("checkDeviceSupported return %s", codeName(ret));
  }
  // Each step runs only when every step before it succeeded: match place, information, support
  // check, authentication, then features.
  if (ret == COS_OK) ret = authenticate(publicKey);
  if (ret == COS_OK) ret = getFeature(m_element.cosType, matchPlace, &m_dev_info, &m_feature);

  // Only full success marks the device connected; any failure closes and clears the handle.
  if (ret == COS_OK) {
    m_connected = 1;
  } else {
    COSAPI_DisConnect(m_handle, nullptr);
    m_handle = nullptr;
    m_connected = 0;
  }
  return ret;
}

uint32_t fingerDevice::authenticate(const unsigned char* publicKey) {
  unsigned char key[FINGER_DEVICE_SESSION_KEY_SIZE];
  unsigned char challenge[FINGER_DEVICE_CHALLENGE_SIZE];
  unsigned char signature[FINGER_DEVICE_SIGNATURE_SIZE] = {};
  uint64_t signatureLength = sizeof signature;
  const _cosDeviceContext query = queryContext();

  // A fresh session key on each full connection, handed to the device before the signature check.
  uint32_t ret = randomBytes(key, sizeof key);
  if (ret == COS_OK) {
    ret = COSAPI_SetCommCryptKey(m_handle, &query, key, sizeof key);
    FD_LOG("COSAPI_SetCommCryptKey return %s", codeName(ret));
    // A module that takes its key wrapped refuses it when no module key is
    // configured to wrap it with.
    uint64_t moduleKeyLength = 0;
    // A null buffer only asks whether a module key is configured; the warning fires for a
    // CRYPTO_FAIL with no module key.
    if (ret == COS_ERR_CRYPTO_FAIL &&
        m_config->getModulePublicKey(nullptr, &moduleKeyLength) == COS_ERR_DEV_DATA_NOT_FOUND)
      m_config->warnOnce("\"module_pubkey\" is missing: the device " + std::string(m_element.devName) + " (type " +
                         std::to_string(static_cast<uint32_t>(m_element.cosType)) +
                         ") takes its session key wrapped with the modules' public key and is refused (CRYPTO_FAIL)");
  }
  // Wiped on every path, whether the device took the key or not.
  OPENSSL_cleanse(key, sizeof key);
  if (ret == COS_OK) ret = randomBytes(challenge, sizeof challenge);
  if (ret == COS_OK) {
    ret = COSAPI_SignWithSM2(m_handle, &query, challenge, sizeof challenge, signature, &signatureLength);
    FD_LOG("COSAPI_SignWithSM2 return %s", codeName(ret));
  }
  if (ret == COS_OK) {
    // A reported length beyond the 64-byte buffer is refused before verifying; otherwise the
    // signature must verify under the configured key over this exact challenge, else CRYPTO_FAIL.
    if (signatureLength > sizeof signature ||
        CommUtil_sm2_verify_signature_core(publicKey, DEVICE_CONFIG_PUBKEY_SIZE, challenge, sizeof challenge,
                                           signature, signatureLength) != 0) {
      FD_LOG_ERR("device signature does not verify");
      ret = COS_ERR_CRYPTO_FAIL;
    }
  }
  // The challenge is wiped on every path, as the key was.
  OPENSSL_cleanse(challenge, sizeof challenge);
  return ret;
}


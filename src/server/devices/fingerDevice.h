/*
 * fingerDevice: the service's object for the one fingerprint device it drives.
 *
 * Life of a device: the service picks it among the library's enumeration by
 * the device configuration (enumDevice), creates the object with its three
 * named locks, and connect() opens the library connection with the device
 * context of the configuration, reads the device information, hands the
 * device a fresh random 16-byte communication key and accepts the device
 * only after it has signed 32 fresh random bytes with the key that the
 * configuration's "device_verify_pubkey" verifies. A configuration without
 * that key accepts no device (CRYPTO_FAIL, logged as not configured).
 *
 * Once connected, connect(0) is a liveness check that costs exactly one
 * device exchange (a device-information query with mask 0x10); when it fails
 * the device is connected afresh on the same device name.
 *
 * The session key and the challenge come from the cryptographic random
 * source of the crypto library and are wiped from memory after use.
 *
 * Threads: connect() holds the abort lock for its whole run and raises
 * m_connecting while it waits for it, so an operation that holds the lock
 * between device exchanges can yield to it. The locks are recursive.
 */
#ifndef FINGER_DEVICE_H
#define FINGER_DEVICE_H

#include <stdint.h>

#include <atomic>

#include "COSAPI.h"
#include "CommUtil_Mutex.h"
#include "CommUtil_Thread.h"

class deviceConfig;

/* Mask of the device-information query made at connection: serial number,
 * value 2, enrolment count and product id. */
#define FINGER_DEVICE_INFO_MASK 0x61008u
/* Mask of the liveness query. */
#define FINGER_DEVICE_ALIVE_MASK 0x10u
/* Enumeration capacity of the library call. */
#define FINGER_DEVICE_ENUM_CAPACITY 256u
/* Line speed used when the configuration gives none. */
#define FINGER_DEVICE_DEFAULT_BAUDRATE 57600u
/* Receive time-out of the connection's device context, in milliseconds. */
#define FINGER_DEVICE_TIMEOUT_MS 80u
/* Bound of every device query the service makes while connecting and
 * checking liveness: without one a device that stops answering would hold
 * the caller forever. */
#define FINGER_DEVICE_QUERY_TIMEOUT_MS 3000u
/* Session key and challenge lengths; the signature is r then s. */
#define FINGER_DEVICE_SESSION_KEY_SIZE 16u
#define FINGER_DEVICE_CHALLENGE_SIZE 32u
#define FINGER_DEVICE_SIGNATURE_SIZE 64u

/* Features derived at connection. */
struct fingerDevFeature {
  uint32_t m_fpdata_type;     /* finger-record kind the device lists and enrols: 1 */
  unsigned char m_sn_binding; /* 1: host records belong to a device by its serial number */
  uint32_t m_product_id;      /* from the device information; logged only */
};

class fingerDevice {
 public:
  /* The candidates the configuration accepts, in enumeration order: with
   * hardware type usb every device of an accepted type; with a serial type
   * only a device whose name equals one of "uart_paths" exactly. Null
   * `out`: *ioCount = the number of candidates. A smaller *ioCount:
   * BUFFER_TOO_SMALL with the number. Null ioCount: ARGUMENTBAD.
   * Configuration and library codes pass through. No device: 0 with count 0. */
  static uint32_t enumDevice(_COSAPI_ENUM_ELEMENT* out, uint64_t* ioCount);
  static uint32_t enumDevice(deviceConfig* config, _COSAPI_ENUM_ELEMENT* out, uint64_t* ioCount);

  /* A device for `element`, configured by `config` (not owned; it must
   * outlive the device). The locks are named after the element's device
   * name. When one of them cannot be made the object is half-built:
   * constructionResult() tells, and connect() refuses with it. */
  explicit fingerDevice(const _COSAPI_ENUM_ELEMENT* element);
  fingerDevice(const _COSAPI_ENUM_ELEMENT* element, deviceConfig* config);
  /* Waits for a running worker, disconnects and destroys the locks. */
  ~fingerDevice();
  fingerDevice(const fingerDevice&) = delete;
  fingerDevice& operator=(const fingerDevice&) = delete;

  /* 0 when the three locks exist, else the lock's code (MUTEX_ERROR). */
  uint32_t constructionResult() const { return m_construct_result; }

  /* The device context of the connection: write then read, command 0, the
   * configuration's "uart_baudrate" (57600 when it cannot be read), no flow
   * control, 8 data bits (code 3), no parity, one stop bit, a receive
   * time-out of 80 ms; every other field 0. Null: ARGUMENTBAD. Returns the
   * code of the baud-rate query (the context is filled in any case). */
  uint32_t getDeviceContext(_cosDeviceContext* ctx);

  /* Makes the connection live. On a connected device without `force`: one
   * liveness query, and a full connection when it fails. With `force` or
   * when not connected: a full connection (connect, information, session
   * key, signature check). A failed full connection leaves the device
   * closed (MUTEX_ERROR for a half-built object, CRYPTO_FAIL for a
   * signature that does not verify or a missing verification key, else the
   * library's code). */
  uint32_t connect(unsigned char force);

  /* Closes the library connection when connected; returns 0. */
  uint32_t disconnect();

  /* Hook for refusing devices by their information: accepts every device. */
  uint32_t checkDeviceSupported();

  /* 0 for a match-on-host device type, NOT_SUPPORTED otherwise. */
  static uint32_t isMOH(_COSAPI_COSTYPE type);

  /* Features of a device: kind 1, the product id of `info`, serial binding
   * unless the type is match-on-host. Null arguments: ARGUMENTBAD. */
  static uint32_t getFeature(_COSAPI_COSTYPE type, const _COSAPI_DevInfo* info, fingerDevFeature* out);

  const _COSAPI_ENUM_ELEMENT& element() const { return m_element; }
  const _COSAPI_DevInfo& deviceInfo() const { return m_dev_info; }
  const fingerDevFeature& feature() const { return m_feature; }
  _COSAPIContext* handle() const { return m_handle; }
  bool isConnected() const { return m_connected != 0; }

 private:
  uint32_t fullConnect();
  /* Per-call context of the service's queries: defaults, bounded in time. */
  static _cosDeviceContext queryContext();
  uint32_t authenticate(const unsigned char* publicKey);

  COMMUTIL_MUTEX_HANDLE m_op_mutex = nullptr;
  COMMUTIL_MUTEX_HANDLE m_get_list_mutex = nullptr;
  COMMUTIL_MUTEX_HANDLE m_abort_mutex = nullptr;
  _COSAPI_ENUM_ELEMENT m_element{};
  _COSAPIContext* m_handle = nullptr;
  _COSAPI_DevInfo m_dev_info{};
  fingerDevFeature m_feature{};
  std::atomic<unsigned char> m_connected{0};
  /* Request flags an operation holding the locks polls between exchanges. */
  std::atomic<unsigned char> m_aborting{0};
  std::atomic<unsigned char> m_getting_list{0};
  std::atomic<unsigned char> m_claiming{0};
  std::atomic<unsigned char> m_connecting{0};
  /* Worker of the last started operation, or null. */
  COMMUTIL_THREAD_HANDLE m_thread = nullptr;
  std::atomic<unsigned char> m_capturing{0};
  /* Current claimer (owned), or null. */
  char* m_claimer = nullptr;

  deviceConfig* m_config = nullptr;
  uint32_t m_construct_result = 0;
};

#endif

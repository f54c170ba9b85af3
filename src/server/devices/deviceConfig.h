/*
 * The service's device configuration: which fingerprint hardware it serves.
 *
 * One JSON object, read from DEVICE_CONFIG_PATH on first use:
 *
 *   "hw_type"            string, required: "usb", "uart_moc", "uart_moh" or
 *                        "uart_mos"; any other text is taken as "usb".
 *   "support_pids"       array of numbers, required: product ids (kept, not
 *                        used for any decision).
 *   "usb_support_types"  array of numbers, required for usb only: the device
 *                        types accepted, at most DEVICE_CONFIG_MAX_TYPES
 *                        (a longer list is invalid). A serial type accepts exactly one
 *                        device type: uart_moc 20, uart_moh 52, uart_mos 91.
 *   "uart_baudrate"      number, required: line speed of serial devices.
 *   "uart_paths"         array of strings, required: serial device names
 *                        accepted (may be empty).
 *   "device_verify_pubkey"  string, optional: 128 hex digits, the 64-byte
 *                        public key X||Y against which the service checks the
 *                        signature a device makes when it is connected.
 *   "module_pubkey"      string, optional: 128 hex digits, the 64-byte
 *                        public key X||Y of the fingerprint modules (wraps
 *                        session keys, checks module signatures).
 *
 * Other keys are ignored. A missing or mistyped required key, an array item
 * of the wrong type or a malformed key field makes the whole file invalid
 * ("IN_DATA_INVALID"); a missing file is "FILE_NOT_FOUND". A failed load is
 * retried by the next getter, so a file that appears later is picked up
 * without a restart; a successful load is kept for the life of the process.
 *
 * Configuration mistakes are logged at warning level with the file's path
 * and the reason (missing, unreadable, not JSON, which key is wrong), once
 * for each state of the file: a load that fails again on an unchanged file
 * says nothing new. So is a file that loads but with which no device can be
 * used: an empty "usb_support_types" (usb) or "uart_paths" (serial types),
 * or no "device_verify_pubkey"; such a file still loads, and the calls keep
 * their codes (ENUM_FAIL, CRYPTO_FAIL). The device code reports its own
 * findings about the configured values (a serial port that is not there, no
 * device that the file accepts) through warnOnce and warnNoDeviceAccepted.
 *
 * Loading is used from one thread at a time (the device manager's); warnOnce
 * may be called from any thread.
 */
#ifndef DEVICECONFIG_H
#define DEVICECONFIG_H

#include <stdint.h>

#include <mutex>
#include <set>
#include <string>

#include "COSCommon.h"

struct _COSAPI_ENUM_ELEMENT;

#define DEVICE_CONFIG_PATH "/etc/korvane/ko210/com.korvane.ko210.devconf"

/* Most entries of "usb_support_types". */
#define DEVICE_CONFIG_MAX_TYPES 256u

/* Largest configuration file read; a longer one is invalid. */
#define DEVICE_CONFIG_MAX_FILE_SIZE (1024u * 1024u)
/* Work area of composeJson / storeConfig. */
#define DEVICE_CONFIG_COMPOSE_SIZE 8192u
/* Length of each optional public key: X then Y, big-endian. */
#define DEVICE_CONFIG_PUBKEY_SIZE 64u

typedef enum _devConfigHardwareType : uint32_t {
  DEV_CONFIG_HW_USB = 1,
  DEV_CONFIG_HW_UART_MOC = 2,
  DEV_CONFIG_HW_UART_MOH = 3,
  DEV_CONFIG_HW_UART_MOS = 4,
} _devConfigHardwareType;

class deviceConfig {
 public:
  /* The process-wide configuration of DEVICE_CONFIG_PATH, created empty on
   * first call and never deleted. */
  static deviceConfig* getInstance();

  /* An empty configuration read from `path` (copied). The service uses the
   * singleton; other paths serve tools and tests. */
  explicit deviceConfig(const char* path);
  ~deviceConfig();
  deviceConfig(const deviceConfig&) = delete;
  deviceConfig& operator=(const deviceConfig&) = delete;

  /* Loads the file when `force` is nonzero or nothing is loaded yet, else
   * returns 0 at once. On failure nothing stays loaded and the code is
   * returned: FILE_NOT_FOUND, IN_DATA_INVALID (not JSON, bad key, too long,
   * or the file changed size while it was read), HOST_MEMORY. */
  uint32_t loadConfig(unsigned char force);

  /* Size query and read of the file. Null buffer: *ioLength = size + 1, 0.
   * *ioLength below size + 1: *ioLength = size + 1, BUFFER_TOO_SMALL.
   * Otherwise the whole file plus a terminating zero, *ioLength = size + 1.
   * A file that is not exactly `size` bytes long while it is read gives
   * IN_DATA_INVALID; so do a path that is not a regular file and a file
   * larger than DEVICE_CONFIG_MAX_FILE_SIZE. Missing or unopenable:
   * FILE_NOT_FOUND. */
  uint32_t readFile(char* buffer, uint64_t* ioLength);

  /* Fills the fields from a JSON text (null: ARGUMENTBAD; invalid:
   * IN_DATA_INVALID). Values stored before a failure stay until the next
   * clearCache. Does not change the loaded state. */
  uint32_t parseJson(const char* text);

  /* Logs every field; returns 0. The public keys are logged as present or
   * absent only. */
  uint32_t printConfig();

  /* Frees the arrays and the paths, forgets the keys, sets the counts to 0. */
  void clearCache();

  /* Getters: each loads the file first (loadConfig(0)) and returns its code
   * on failure. Null outputs are ARGUMENTBAD. */
  uint32_t getHardwareType(_devConfigHardwareType* out);
  /* Null `out`: the count only. *ioCount below the number of entries:
   * BUFFER_TOO_SMALL with the needed count. Else copy and set the count. */
  uint32_t getSupportedCOSTypes(_COSAPI_COSTYPE* out, uint64_t* ioCount);
  uint32_t getSupportedCOSPIDs(uint32_t* out, uint64_t* ioCount);
  uint32_t getUartBaudrate(uint32_t* out);
  /* The optional public keys: DEV_DATA_NOT_FOUND with *ioLength = 0 when the
   * file has none; null `out`: *ioLength = 64, 0; *ioLength below 64:
   * BUFFER_TOO_SMALL with 64; else the 64 bytes. */
  uint32_t getDeviceVerifyPublicKey(unsigned char* out, uint64_t* ioLength);
  uint32_t getModulePublicKey(unsigned char* out, uint64_t* ioLength);

  /* The serial paths as they are, without loading: call after a getter has
   * succeeded. The texts stay owned by the configuration. */
  uint64_t getUartPathCount() const { return m_uart_path_count; }
  char** getUartPaths() const { return m_uart_paths; }

  /* "usb", "uart_moc", "uart_moh", "uart_mos"; "invalid" for other values. */
  static const char* getHwTypeString(uint32_t type);
  /* The exact inverse of getHwTypeString; 0 for any other text or null. */
  static uint32_t getHwTypeFromString(const char* text);

  /* The canonical one-line text of the fields:
   *   {"hw_type": "usb", "support_pids": [1, 2], "usb_support_types": [3],
   *    "uart_baudrate": 115200, "uart_paths": ["/dev/ttyS0"]}
   * (on one line; members and items separated by ", "), followed by
   * "device_verify_pubkey" and "module_pubkey" as lowercase hex strings when
   * the file carries them. A path is written between quotes, with a quote,
   * backslash or control character escaped. Null ioLength: ARGUMENTBAD.
   * *ioLength is set to text length + 1; a null buffer only asks for it;
   * below that: BUFFER_TOO_SMALL, else the text is copied.
   * A text longer than DEVICE_CONFIG_COMPOSE_SIZE - 1 gives DATA_LEN_ERROR. */
  uint32_t composeJson(char* buffer, uint64_t* ioLength);
  /* Replaces the file with `text` (null: ARGUMENTBAD; cannot open:
   * FILE_NOT_FOUND; failed write: DATA_WRITE_ERROR). The text goes to a
   * temporary file beside the path, which then replaces it, so a failed
   * write never leaves a truncated configuration. */
  uint32_t writeFile(const char* text);
  /* composeJson into a DEVICE_CONFIG_COMPOSE_SIZE work area, then writeFile. */
  uint32_t storeConfig();

  /* The path of the file read. */
  const char* path() const { return m_path; }
  /* Logs "configuration <path>: <text>" at warning level unless the same
   * text was logged since the file last changed (its identity, size and
   * modification time, or its absence). */
  void warnOnce(const std::string& text);
  /* After an enumeration that found no device the loaded configuration
   * accepts: warns (warnOnce) what was looked for (the device types, and the
   * serial paths for a serial hardware type) and what the library found in
   * the `count` elements of `found`: each attached device once, however many
   * device types the library listed it under, the USB devices first with
   * their device types, then the serial ports as ports the file does not
   * take; of each kind the first few are named and the rest counted. */
  void warnNoDeviceAccepted(const _COSAPI_ENUM_ELEMENT* found, uint64_t count);

 private:
  uint32_t parseTree(void* root);
  /* The warnings of a loaded file with which no device can be used. */
  void warnUnusable();
  uint32_t parseKey(void* root, const char* name, unsigned char* out, unsigned char* present);
  /* Keeps `text` as the reason of the failure `code` and returns `code`. */
  uint32_t problem(uint32_t code, const std::string& text);

  char* m_path;
  /* Why the last read or parse failed: the reason a failed load logs. */
  std::string m_problem;
  std::mutex m_warn_mutex;
  std::string m_warn_stamp;
  std::set<std::string> m_warned;
  unsigned char m_inited = 0;
  _devConfigHardwareType m_hw_type = static_cast<_devConfigHardwareType>(0);
  uint64_t m_cos_type_count = 0;
  uint32_t* m_cos_types = nullptr;
  uint32_t m_uart_baudrate = 0;
  uint64_t m_uart_path_count = 0;
  char** m_uart_paths = nullptr;
  uint64_t m_cos_pid_count = 0;
  uint32_t* m_cos_pids = nullptr;
  unsigned char m_has_device_verify_key = 0;
  unsigned char m_device_verify_key[DEVICE_CONFIG_PUBKEY_SIZE] = {};
  unsigned char m_has_module_key = 0;
  unsigned char m_module_key[DEVICE_CONFIG_PUBKEY_SIZE] = {};
};

#endif

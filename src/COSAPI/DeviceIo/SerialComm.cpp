/*
 * Opens serial tty ports, configures them as raw lines, and moves bytes under deadlines.
 * Enumeration walks /sys/class/tty and keeps entries that have a device link and a driver;
 * serial8250 entries are kept only when a UART answers, and they are listed after the others.
 * Connect opens the node non-blocking, programs the line and creates a named mutex. SendCmd,
 * holding that mutex, either writes a command after discarding stale input (mode 1) or reads
 * exactly the requested count (mode 2), in both cases through a staging buffer. Both transfers
 * share one deadline, taken from the context's timeout or derived from the recorded line speed.
 */
#include "SerialComm.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CommUtil_Log.h"
#include "CommUtil_Time.h"

namespace {

struct SpeedEntry {
  uint32_t rate;
  speed_t speed;
};

// A rate is accepted only if it is listed here exactly. speedOf maps it to its termios constant,
// and SerialComm_Inner_LineSpeed uses membership in this table to decide whether the rate is kept
// or replaced by 9600.
constexpr SpeedEntry kSpeedTable[] = {
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

constexpr uint32_t kFallbackRate = 9600;
constexpr const char kTtyClass[] = "/sys/class/tty/";
constexpr const char kSerial8250[] = "serial8250";
constexpr size_t kLinkMax = 1024;

// An unlisted rate becomes B9600, which matches kFallbackRate, so the programmed speed and the
// recorded lineSpeed agree. For example, 14400 is programmed as B9600 and timed as 9600.
speed_t speedOf(uint32_t rate) {
  for (const SpeedEntry& e : kSpeedTable) {
    if (e.rate == rate) return e.speed;
  }
  return B9600;
}

// Used when no settings are passed: 115200 baud, no flow control, 8 data bits, no parity, one stop
// bit. The memset zeroes every other field, timeoutValid included.
_deviceContext defaultSettings() {
  _deviceContext c;
  memset(&c, 0, sizeof(c));
  c.baudRate = 115200;
  c.flowControl = 0;
  c.dataBits = 3; /* 8 bits */
  c.parity = 0;
  c.stopBits = 0;
  return c;
}

/* Waits until fd is ready for `events` or the deadline passes. 1 ready,
 * 0 time up, -1 error or hang-up. */
int waitReady(int fd, short events, const Deadline& deadline) {
  // The remaining time is recomputed on each pass, so a poll interrupted by EINTR resumes against
  // the same deadline instead of starting a fresh wait.
  for (;;) {
    const uint64_t left = deadline.remainingMs();
    if (left == 0) return 0;
    struct pollfd p = {fd, events, 0};
    // poll takes an int number of milliseconds, so very long remainders are clamped to INT_MAX.
    const int ms = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
    const int r = poll(&p, 1, ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return 0;
    if (p.revents & events) return 1;
    return -1; /* POLLERR, POLLHUP or POLLNVAL without data */
  }
}

// Accepts a partly built record (an fd below 0, or no mutex), so every failure path in Connect can
// release through it. The record must come from calloc or malloc.
void closeRecord(_SerialComm_Record* record) {
  if (record == nullptr) return;
  if (record->fd >= 0) close(record->fd);
  if (record->mutex != nullptr) CommUtil_Mutex_Destroy(record->mutex);
  free(record);
}

bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

/* A serial8250 port is real when TIOCGSERIAL reports a UART type. */
bool hasUart(const std::string& node) {
  // O_NONBLOCK keeps the open from waiting on modem lines; the descriptor is closed again on every
  // path.
  const int fd = open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct serial_struct info;
  memset(&info, 0, sizeof(info));
  const bool ok = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != 0;
  close(fd);
  return ok;
}

}  // namespace

extern "C" {

// Returns the requested rate when the table lists it, else 9600, which is the speed speedOf
// actually programs.
uint32_t SerialComm_Inner_LineSpeed(uint32_t requested) {
  for (const SpeedEntry& e : kSpeedTable) {
    if (e.rate == requested) return requested;
  }
  return kFallbackRate;
}

// Without a valid context timeout, each byte is allowed about 20 bit-times, plus 5 s of slack, in
// whole seconds. For example, 1000 bytes at 9600 gives 1000*20/9600 = 2, plus 5, so 7000 ms. A
// null record or a lineSpeed of 0 is timed as 9600.
uint64_t SerialComm_Inner_TransferTimeMs(const _SerialComm_Record* record, const _deviceContext* context,
                                         uint32_t length) {
  if (context != nullptr && context->timeoutValid != 0) return context->timeout;
  uint32_t speed = record != nullptr ? record->lineSpeed : 0;
  if (speed == 0) speed = kFallbackRate;
  const uint64_t seconds = static_cast<uint64_t>(length) * 20u / speed + 5u;
  return seconds * 1000u;
}

// Resolves /sys/class/tty/<entry>/device/driver and copies the last path component of the link.
// Entries without a device symlink give ENUM_FAIL, so enumeration skips them.
uint32_t SerialComm_Inner_GetDriver(const char* entry, char* driver, uint32_t size) {
  if (entry == nullptr || driver == nullptr || size == 0) return DEVIO_ERR_ARGUMENTBAD;
  const std::string base = std::string(kTtyClass) + entry;
  if (!isLink(base + "/device")) return DEVIO_ERR_ENUM_FAIL;
  char target[kLinkMax + 1];
  // readlink does not add a terminator; capping it at kLinkMax leaves room to write one at
  // target[n].
  const ssize_t n = readlink((base + "/device/driver").c_str(), target, kLinkMax);
  if (n <= 0) return DEVIO_ERR_ENUM_FAIL;
  target[n] = '\0';
  const char* last = strrchr(target, '/');
  last = last != nullptr ? last + 1 : target;
  // The size check counts the terminator: "serial8250" needs 11 bytes.
  if (strlen(last) + 1 > size) return DEVIO_ERR_BUFFER_TOO_SMALL;
  strcpy(driver, last);
  return DEVIO_OK;
}

// The list is a series of NUL-terminated paths followed by one extra NUL. For example, /dev/ttyS0
// and /dev/ttyUSB0 need 11 + 13 + 1 = 25 bytes.
uint32_t SerialComm_Inner_EnumDevice(void*, char* list, uint32_t* length, uint32_t* count) {
  if (length == nullptr || count == nullptr) return DEVIO_ERR_ARGUMENTBAD;

  std::vector<std::string> found;
  std::vector<std::string> aside;
  /* The entries in directory order (unsorted), walked from the last. */
  std::vector<std::string> names;
  DIR* dir = opendir(kTtyClass);
  if (dir == nullptr) {
    // A system without a tty class (a container, an emulated sysfs) simply
    // has no serial port; any other failure hides ports that may be there.
    const int cause = errno;
    COMMUTIL_LOG(nullptr, cause == ENOENT ? 4 : 2, "opendir %s failed: %s; no serial port is listed", kTtyClass,
                 strerror(cause));
  } else {
    while (struct dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  // Entries are walked from the last one read back to the first. serial8250 nodes are set aside
  // and probed afterwards, so they always come after the other drivers' nodes.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (*it == "." || *it == "..") continue;
    char driver[kLinkMax + 1];
    if (SerialComm_Inner_GetDriver(it->c_str(), driver, sizeof(driver)) != DEVIO_OK) continue;
    std::string node = "/dev/" + *it;
    if (strcmp(driver, kSerial8250) == 0) {
      aside.push_back(std::move(node));
    } else {
      found.push_back(std::move(node));
    }
  }
  for (const std::string& node : aside) {
    // hasUart opens each serial8250 node, so enumeration briefly opens ports that are not
    // otherwise in use.
    if (hasUart(node)) found.push_back(node);
  }

  uint64_t needed = 1;
  for (const std::string& node : found) needed += node.size() + 1;
  if (needed > UINT32_MAX) return DEVIO_ERR_BUFFER_TOO_SMALL;
  // The capacity is read before *length is overwritten. From here on, *length and *count report
  // the required size and count even when BUFFER_TOO_SMALL is returned.
  const uint32_t capacity = *length;
  *length = static_cast<uint32_t>(needed);
  *count = static_cast<uint32_t>(found.size());
  // A null list is a size query: the lengths are filled in and nothing is written.
  if (list == nullptr) return DEVIO_OK;
  if (capacity < needed) return DEVIO_ERR_BUFFER_TOO_SMALL;
  char* at = list;
  for (const std::string& node : found) {
    memcpy(at, node.c_str(), node.size() + 1);
    at += node.size() + 1;
  }
  *at = '\0';
  return DEVIO_OK;
}

// Mapping: flowControl 1 is RTS/CTS, 2 is XON/XOFF, anything else is none. dataBits 0, 1, 2 select
// 5, 6, 7 bits, anything else 8. parity 1 is odd, 2 is even, anything else none. stopBits 1 is two
// stop bits, anything else one. CLOCAL and CREAD are set in every case.
uint32_t SerialComm_Inner_MakeTermios(const _deviceContext* settings, struct termios* tio) {
  if (tio == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  const _deviceContext defaults = defaultSettings();
  if (settings == nullptr) settings = &defaults;

  memset(tio, 0, sizeof(*tio));
  // cfmakeraw clears canonical mode, echo and signal characters first; the options below are then
  // layered on that raw base.
  cfmakeraw(tio);
  const speed_t speed = speedOf(settings->baudRate);
  if (cfsetispeed(tio, speed) != 0 || cfsetospeed(tio, speed) != 0) return DEVIO_ERR_UNKOWN;

  switch (settings->flowControl) {
    case 1:
      tio->c_cflag |= CRTSCTS | CLOCAL | CREAD;
      break;
    case 2:
      tio->c_iflag |= IXON | IXOFF | IXANY;
      tio->c_cflag &= ~CRTSCTS;
      tio->c_cflag |= CLOCAL | CREAD;
      break;
    default:
      tio->c_cflag &= ~CRTSCTS;
      tio->c_cflag |= CLOCAL | CREAD;
      break;
  }

  tio->c_cflag &= ~CSIZE;
  switch (settings->dataBits) {
    case 0: tio->c_cflag |= CS5; break;
    case 1: tio->c_cflag |= CS6; break;
    case 2: tio->c_cflag |= CS7; break;
    default: tio->c_cflag |= CS8; break;
  }

  switch (settings->parity) {
    case 1: tio->c_cflag |= PARENB | PARODD; break;
    case 2:
      tio->c_cflag |= PARENB;
      tio->c_cflag &= ~PARODD;
      break;
    default: tio->c_cflag &= ~PARENB; break;
  }

  if (settings->stopBits == 1) {
    tio->c_cflag |= CSTOPB;
  } else {
    tio->c_cflag &= ~CSTOPB;
  }

  tio->c_oflag &= ~OPOST;
  tio->c_cc[VTIME] = 1;
  tio->c_cc[VMIN] = 1;
  return DEVIO_OK;
}

uint32_t SerialComm_Inner_SetPort(_SerialComm_Record* record, const _deviceContext* settings) {
  if (record == nullptr || record->fd < 0) return DEVIO_ERR_UNKOWN;
  const _deviceContext defaults = defaultSettings();
  if (settings == nullptr) settings = &defaults;

  struct termios current;
  // tcgetattr fails on a descriptor that is not a terminal, so a non-tty path is rejected before
  // anything is changed.
  if (tcgetattr(record->fd, &current) != 0) return DEVIO_ERR_UNKOWN;
  struct termios tio;
  if (SerialComm_Inner_MakeTermios(settings, &tio) != DEVIO_OK) return DEVIO_ERR_UNKOWN;

  // Input received under the old line settings is discarded before the new ones take effect.
  if (tcflush(record->fd, TCIFLUSH) != 0) return DEVIO_ERR_UNKOWN;
  if (tcsetattr(record->fd, TCSANOW, &tio) != 0) {
    /* EINVAL also reports a line that already stood as the driver can set it
     * while a bit it does not support (a character size or parity that a
     * pseudo-terminal or an adapter lacks) was asked for: the line is usable
     * when it runs raw at the requested speed. */
    struct termios after;
    if (errno != EINVAL || tcgetattr(record->fd, &after) != 0 || cfgetispeed(&after) != cfgetispeed(&tio) ||
        cfgetospeed(&after) != cfgetospeed(&tio) || (after.c_lflag & (ICANON | ECHO)) != 0 ||
        (after.c_oflag & OPOST) != 0) {
      return DEVIO_ERR_UNKOWN;
    }
    COMMUTIL_LOG(nullptr, 2, "the port keeps its character size or parity: its driver does not offer the asked ones");
  }
  // TransferTimeMs reads lineSpeed, not baudRate, so an unlisted rate is still timed as 9600.
  record->baudRate = settings->baudRate;
  record->lineSpeed = SerialComm_Inner_LineSpeed(settings->baudRate);
  return DEVIO_OK;
}

uint32_t SerialComm_Inner_Output(_SerialComm_Record* record, const _deviceContext* context, const uint8_t* data,
                                 uint32_t length) {
  if (record == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  // A zero-length write succeeds before data or the descriptor are checked.
  if (length == 0) return DEVIO_OK;
  if (data == nullptr || record->fd < 0) return DEVIO_ERR_ARGUMENTBAD;
  // One deadline covers the whole write, however many partial writes it takes.
  const Deadline deadline(SerialComm_Inner_TransferTimeMs(record, context, length));
  uint32_t done = 0;
  while (done < length) {
    const ssize_t w = write(record->fd, data + done, length - done);
    if (w > 0) {
      done += static_cast<uint32_t>(w);
      continue;
    }
    // A partial write continues at `done`. A zero return or EAGAIN waits for POLLOUT, and EINTR
    // also goes through that wait.
    if (w < 0 && errno != EINTR && errno != EAGAIN) return DEVIO_ERR_COMMUNICATE_FAIL;
    const int ready = waitReady(record->fd, POLLOUT, deadline);
    if (ready == 0) return DEVIO_ERR_TIMEOUT;
    if (ready < 0) return DEVIO_ERR_COMMUNICATE_FAIL;
  }
  return DEVIO_OK;
}

// Reads exactly `length` bytes, polling before each read because the descriptor is non-blocking. A
// length of 0 returns OK without reading.
uint32_t SerialComm_Inner_Input(_SerialComm_Record* record, const _deviceContext* context, uint8_t* buffer,
                                uint32_t length) {
  if (record == nullptr || buffer == nullptr || record->fd < 0) return DEVIO_ERR_ARGUMENTBAD;
  const Deadline deadline(SerialComm_Inner_TransferTimeMs(record, context, length));
  uint32_t done = 0;
  while (done < length) {
    const int ready = waitReady(record->fd, POLLIN, deadline);
    if (ready == 0) return DEVIO_ERR_TIMEOUT;
    if (ready < 0) return DEVIO_ERR_COMMUNICATE_FAIL;
    const ssize_t r = read(record->fd, buffer + done, length - done);
    if (r > 0) {
      done += static_cast<uint32_t>(r);
    } else if (r == 0) {
      return DEVIO_ERR_COMMUNICATE_FAIL; /* the line hung up */
    } else if (errno != EINTR && errno != EAGAIN) {
      return DEVIO_ERR_COMMUNICATE_FAIL;
    }
  }
  return DEVIO_OK;
}

uint32_t SerialComm_EnumDevice_Ex(void* reserved, char* list, uint32_t* length, uint32_t* count) {
  return SerialComm_Inner_EnumDevice(reserved, list, length, count);
}

uint32_t SerialComm_Connect_Ex(const char* path, const _deviceContext* context, void** handle) {
  // *handle is cleared first, so every failure leaves the caller with null.
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  *handle = nullptr;
  if (path == nullptr) return DEVIO_ERR_ARGUMENTBAD;

  auto* record = static_cast<_SerialComm_Record*>(calloc(1, sizeof(_SerialComm_Record)));
  if (record == nullptr) return DEVIO_ERR_HOST_MEMORY;
  record->fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (record->fd < 0) {
    // The code is chosen from errno before logging, and only EACCES maps to PERMISSION_INVALID.
    const uint32_t rc = errno == EACCES ? DEVIO_ERR_PERMISSION_INVALID : DEVIO_ERR_CONNECT_FAIL;
    COMMUTIL_LOG(nullptr, 1, "cannot open %s: %s", path, strerror(errno));
    closeRecord(record);
    return rc;
  }
  if (SerialComm_Inner_SetPort(record, context) != DEVIO_OK) {
    COMMUTIL_LOG(nullptr, 1, "cannot set the line of %s", path);
    closeRecord(record);
    return DEVIO_ERR_3RD_LIB_INIT_FAIL;
  }
  // The mutex name is the prefix followed by the path, so connections to the same path get the
  // same name.
  const std::string name = std::string(SERIALCOMM_LOCK_PREFIX) + path;
  const uint32_t mrc = CommUtil_Mutex_Init(name.c_str(), &record->mutex);
  if (mrc != 0) {
    // Nulled so that closeRecord does not destroy a mutex that was never created.
    record->mutex = nullptr;
    closeRecord(record);
    return DEVComm_CommUtilRetConvert(mrc);
  }
  *handle = record;
  return DEVIO_OK;
}

// The context is ignored; the handle must not be used after this call.
uint32_t SerialComm_DisConnect_Ex(void* handle, const _deviceContext*) {
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  closeRecord(static_cast<_SerialComm_Record*>(handle));
  return DEVIO_OK;
}

uint32_t SerialComm_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                               uint32_t commandLength, uint8_t* reply, uint32_t* replyLength) {
  auto* record = static_cast<_SerialComm_Record*>(handle);
  if (record == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  // The guard is held for the whole exchange. A lock failure is reported before the context is
  // checked.
  CommMutexGuard guard(record->mutex);
  if (guard.code() != 0) return DEVComm_CommUtilRetConvert(guard.code());
  if (context == nullptr) return DEVIO_ERR_ARGUMENTBAD;

  if (context->mode == 1) {
    if (command == nullptr || commandLength == 0) return DEVIO_ERR_ARGUMENTBAD;
    // A command longer than the staging buffer is refused rather than split across writes.
    if (commandLength > SERIALCOMM_STAGING_SIZE) return DEVIO_ERR_BUFFER_TOO_SMALL;
    std::unique_ptr<uint8_t[]> staging(new (std::nothrow) uint8_t[SERIALCOMM_STAGING_SIZE]);
    if (!staging) return DEVIO_ERR_HOST_MEMORY;
    memcpy(staging.get(), command, commandLength);
    /* What waits unread now belongs to no exchange to come: a reply that
     * arrived after its reader gave up, or line noise. Left there, it would
     * be read as the answer to this command and shift every later reply by
     * one. A port that cannot be flushed is written all the same. */
    if (tcflush(record->fd, TCIFLUSH) != 0) {
      COMMUTIL_LOG(nullptr, 2, "cannot discard pending input before a write: %s", strerror(errno));
    }
    return SerialComm_Inner_Output(record, context, staging.get(), commandLength);
  }
  if (context->mode == 2) {
    if (reply == nullptr || replyLength == nullptr || *replyLength == 0) return DEVIO_ERR_ARGUMENTBAD;
    if (*replyLength > SERIALCOMM_STAGING_SIZE) return DEVIO_ERR_BUFFER_TOO_SMALL;
    std::unique_ptr<uint8_t[]> staging(new (std::nothrow) uint8_t[SERIALCOMM_STAGING_SIZE]);
    if (!staging) return DEVIO_ERR_HOST_MEMORY;
    // The reply is copied only on success; after a timeout the caller's buffer is untouched, even
    // if some bytes had already been read.
    const uint32_t rc = SerialComm_Inner_Input(record, context, staging.get(), *replyLength);
    if (rc == DEVIO_OK) memcpy(reply, staging.get(), *replyLength);
    return rc;
  }
  // Any mode other than 1 or 2 is rejected as ARGUMENTBAD.
  return DEVIO_ERR_ARGUMENTBAD;
}

// Does nothing; the arguments are ignored and OK is returned.
uint32_t SerialComm_Reset_Ex(void*, const _deviceContext*, uint8_t*, uint32_t*) {
  return DEVIO_OK;
}

}  // extern "C"

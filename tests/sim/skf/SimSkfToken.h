/*
 * A simulated SKF smart token: command APDUs in, response data and SW1 SW2
 * out, written from the token's command set apart from the library's codecs.
 *
 * Inside: an INS handler table (one file per command family,
 * SimSkfCmds*.cpp; a test may replace any entry), the token's state (device
 * information, label, device key, the last challenge, applications with
 * their PIN keys and retry counters), fault switches for the next command
 * and a history of every request.
 *
 * Front-ends: wbfHandler() serves the vendor-class USB link (each request a
 * "KRVN" C0 wrapper around one APDU, each answer the same wrapper around
 * data ‖ SW1 SW2); uartHandler() the UART bridge on that link (the wrapper
 * holds a module frame, flag 00, whose body is the APDU; answers likewise).
 * Hand either to SimUsbTestbed::addDevice with SimUsbDevice::wrapperFramer().
 * hidHandler() serves the HID key link: each joined report message is one
 * APDU and the answer the reply message (hand it to SimHidDevice).
 * serialResponder() serves the serial module link behind a SimSerialPort
 * with SimSerialPort::moduleFramer(): each module frame's body is one APDU,
 * deciphered with the channel key (setChannelKey) when its flag says so, and
 * answered in the request's mode. payloadHandler() answers the payload of a
 * radio-device request (SimRadioDevice).
 *
 * Thread use: the link's thread calls the handlers; tests read the history
 * and change the state through the locking accessors (history(), update(),
 * the fault switches). Command handlers run under the lock and use state()
 * directly.
 */
#ifndef KO_SIM_SKF_TOKEN_H
#define KO_SIM_SKF_TOKEN_H

#include <openssl/types.h>

#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SimBytes.h"
#include "SimModuleFrame.h"
#include "SimSerialPort.h"
#include "SimSkfApdu.h"
#include "SimSkfRsa.h"
#include "SimUsbAnswer.h"

/* A PIN as the token keeps it: its key and its retry counter. */
struct SimSkfPin {
  SimBytes key; /* SHA-1 of the PIN in 16 zero bytes, first 16 bytes */
  uint8_t maxRetries = 6;
  uint8_t remaining = 6;
};
/* The key of a PIN of 0 to 16 bytes. */
SimBytes SimSkfPinKey(const SimBytes& pin);
SimBytes SimSkfPinKey(const std::string& pin);

/* A file; its rights: FF anyone, bit 10 the user PIN, bit 01 the
 * administrator PIN. */
struct SimSkfFile {
  std::string name;
  SimBytes data; /* as long as the file's size */
  uint32_t readRights = 0xFF;
  uint32_t writeRights = 0xFF;
};

/* An agreement an initiator (82) started in a container, until its 86. */
struct SimSkfAgreement {
  SimBytes tempPrivate;
  SimBytes id;
  uint32_t alg = 0;
  uint32_t handle = 0;
};

struct SimSkfContainer {
  uint16_t id = 1;
  std::string name;
  uint8_t kind = 0; /* 0 empty, 1 RSA, 2 SM2 */
  uint32_t signBits = 0;
  uint32_t exchangeBits = 0;
  std::map<uint8_t, SimBytes> certs; /* by certificate type */
  std::optional<SimRsaKey> rsaSign;  /* the RSA signing pair; A0 layout 0 unwraps with it */
  SimBytes sm2Private;               /* 32 bytes; A0 layout 1 unwraps with it; 70/72 set it */
  std::optional<SimSkfAgreement> agreement;
};

struct SimSkfApp {
  uint16_t id = 1;
  std::string name;
  SimSkfPin admin;
  SimSkfPin user;
  uint32_t createFileRights = 0;
  bool adminVerified = false;
  bool userVerified = false;
  bool open = false;
  std::vector<SimSkfFile> files;
  std::vector<SimSkfContainer> containers;
  uint16_t nextContainerId = 1;

  SimSkfContainer* container(uint16_t containerId);
};

/* A key the token holds under a handle, with the cipher running on it
 * (between Init and Final) and the MAC being collected. */
struct SimSkfSessionKey {
  SimBytes key;
  uint32_t alg = 0;
  std::shared_ptr<EVP_CIPHER_CTX> cipher;
  bool macActive = false;
  SimBytes macIv;
  bool macPad = false;
  SimBytes macData;
};

struct SimSkfState {
  SimBytes devInfo;   /* the 234-byte device-information record */
  SimBytes deviceKey; /* 16 bytes */
  std::vector<SimSkfApp> apps;
  std::optional<SimBytes> challenge; /* the last one handed out, single use */
  std::map<uint16_t, SimSkfSessionKey> sessionKeys;
  uint16_t nextKeyHandle = 1;
  uint32_t nextAgreementHandle = 0x00010001;
  std::shared_ptr<EVP_MD_CTX> digest; /* between digestInit and the end */
  /* Test seams: random numbers made of these bytes (repeated) instead of
   * fresh ones; one bit of the next command MAC received flipped before the
   * check. */
  std::optional<SimBytes> fixedRandom;
  bool flipIncomingMac = false;

  /* One application "APP1" (id 1): user PIN "123456" with 6 retries,
   * administrator PIN "admin123" with 10; device key 00 11 .. FF; the
   * device-information record of SimSkfDefaultDevInfo(). */
  static SimSkfState standard();
  SimSkfApp* app(uint16_t id);
  /* A new handle for `key`. */
  uint16_t addSessionKey(SimBytes key, uint32_t alg);
};

/* A record with recognisable fields: manufacturer "Korvane Sim", label
 * "SIM TOKEN", serial "SKF-SIM-0001", versions 01 02 / 03 04, total space
 * 00 01 00 00, free space 00 00 80 00, the uninterpreted words 11 11, 22 22
 * and A1 .. AA. */
SimBytes SimSkfDefaultDevInfo();

/* A declared length of an SM2 reply that the next reply overstates by one
 * byte (overstateNext): the bit length m (declared m + 4, so the point is one
 * byte longer, every later field moved on by one and the last byte dropped)
 * or the cipher or plaintext length L (declared L + 1). */
enum class SimSkfOverstate { None, Bits, Length };

struct SimSkfAnswer {
  SimBytes data;
  uint16_t sw = 0x9000;
};
inline SimSkfAnswer SimSkfStatus(uint16_t sw) { return SimSkfAnswer{{}, sw}; }

/* One request as the token saw it. */
struct SimSkfRecord {
  SimBytes wire;          /* as received from the link */
  SimBytes apdu;          /* the APDU inside (empty when the framing was bad) */
  bool parsed = false;    /* the APDU was well-formed */
  SimSkfApdu command;     /* valid when parsed */
  SimBytes response;      /* data ‖ SW1 SW2 as answered (empty: no answer) */
};

class SimSkfToken {
 public:
  using Handler = std::function<SimSkfAnswer(SimSkfToken&, const SimSkfApdu&)>;

  explicit SimSkfToken(SimSkfState state = SimSkfState::standard());

  /* One command APDU; the response data ‖ SW1 SW2. */
  SimBytes onApdu(const SimBytes& apdu);
  std::function<SimUsbAnswer(const SimBytes&)> wbfHandler();
  std::function<SimUsbAnswer(const SimBytes&)> uartHandler();
  std::function<std::optional<SimBytes>(const SimBytes&)> hidHandler();
  SimSerialPort::Responder serialResponder();
  std::function<SimBytes(const SimBytes&)> payloadHandler();

  /* The serial link's channel key (none: enciphered frames are refused). */
  void setChannelKey(std::optional<SimSessionKey> key);

  std::vector<SimSkfRecord> history() const;
  void clearHistory();

  /* Runs f(token) under the lock: change the state or the handlers. */
  template <class F>
  auto update(F&& f) {
    std::lock_guard<std::mutex> g(m_mutex);
    return f(*this);
  }

  /* Fault switches, each for the next command only: answer it with `sw`
   * alone (its handler does not run); cut `n` bytes off the end of its
   * response data; append `n` bytes (A5) to it. */
  void failNext(uint16_t sw);
  void cutNext(size_t n);
  void extendNext(size_t n);
  /* Answers the next command with exactly `bytes` (no status word added;
   * its handler does not run). */
  void rawNext(SimBytes bytes);
  /* The next SM2 reply that declares `field` declares one byte more than
   * it carries (the replies of 74, 78, 7A, 7C, 80, 82, 84 and 88). */
  void overstateNext(SimSkfOverstate field);

  /* For handlers and update(). */
  SimSkfState& state() { return m_state; }
  void setHandler(uint8_t ins, Handler handler) { m_handlers[ins] = std::move(handler); }
  void eraseHandler(uint8_t ins) { m_handlers.erase(ins); }
  /* The last challenge, once (single use). */
  std::optional<SimBytes> takeChallenge();
  /* For handlers: the field overstateNext asked for, once. */
  SimSkfOverstate takeOverstate();

 private:
  /* Locked: answers one APDU and records it with the link's bytes. */
  SimBytes serve(const SimBytes& wire, const SimBytes& apdu);
  void recordMalformed(const SimBytes& wire);

  mutable std::mutex m_mutex;
  SimSkfState m_state;
  std::map<uint8_t, Handler> m_handlers;
  std::vector<SimSkfRecord> m_history;
  std::optional<uint16_t> m_failNext;
  std::optional<SimSessionKey> m_channelKey;
  size_t m_cutNext = 0;
  size_t m_extendNext = 0;
  std::optional<SimBytes> m_rawNext;
  SimSkfOverstate m_overstate = SimSkfOverstate::None;
};

/* Handler families (SimSkfCmds*.cpp). */
void SimSkfRegisterSecurityCommands(SimSkfToken& token);
void SimSkfRegisterDeviceCommands(SimSkfToken& token);
void SimSkfRegisterStorageCommands(SimSkfToken& token);
void SimSkfRegisterCipherCommands(SimSkfToken& token);
void SimSkfRegisterRsaCommands(SimSkfToken& token);
void SimSkfRegisterEccCommands(SimSkfToken& token);

#endif

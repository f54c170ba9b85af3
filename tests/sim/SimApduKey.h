/*
 * A simulated USB key that answers command APDUs (short and extended form,
 * read with SimSkfParseApdu) from an INS table with response data ‖ SW1 SW2,
 * written from the keys' command set apart from the library's codecs. Serve
 * it with SimHidDevice (hidHandler()): KRVN reports on channel C0 for the
 * HID, Quenby and module keys, F1 / F2 reports of 255 bytes without a
 * channel byte for the legacy key.
 *
 * Table at construction (every entry replaceable with on()):
 *   80 30  the 25-byte key record; its bytes 9 to 16 are the serial
 *          (serial(), 11 22 .. 88 unless set)
 *   80 38  stores its data as the serial (9000)
 *   80 3A  the 4-byte firmware version 01 02 03 04
 *   80 39  the 8-byte module serial A1 .. A8
 *   FE 77  the module's text "KO module key"
 *   00 FA  an 8-byte challenge C1 .. C8
 * Unknown INS: 6D00; a malformed APDU: 6700.
 *
 * Short replies: limitReply(ins, n) answers at most n data bytes for that
 * INS from then on (the status word stays).
 *
 * Thread-safe: the link's thread calls the handler, tests read the history
 * and change the table from theirs.
 */
#ifndef KO_SIM_APDUKEY_H
#define KO_SIM_APDUKEY_H

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "SimBytes.h"
#include "SimSkfApdu.h"

struct SimApduReply {
  SimBytes data;
  uint16_t sw = 0x9000;
};

class SimApduKey {
 public:
  using Command = std::function<SimApduReply(const SimSkfApdu&)>;

  SimApduKey();

  /* One command APDU's bytes in; response data ‖ SW1 SW2 out. */
  SimBytes onApdu(const SimBytes& apdu);
  /* For SimHidDevice: each joined message is one APDU. */
  std::function<std::optional<SimBytes>(const SimBytes&)> hidHandler();

  void on(uint8_t ins, Command command);
  /* A fixed answer for `ins`. */
  void answer(uint8_t ins, SimBytes data, uint16_t sw = 0x9000);
  void limitReply(uint8_t ins, size_t n);

  SimBytes serial() const;
  /* Every APDU received, oldest first; clearApdus() forgets them. */
  std::vector<SimBytes> apdus() const;
  void clearApdus();

 private:
  mutable std::mutex m_mutex;
  std::map<uint8_t, Command> m_table;
  std::map<uint8_t, size_t> m_limits;
  SimBytes m_serial;
  std::vector<SimBytes> m_apdus;
};

#endif

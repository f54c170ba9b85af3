/*
 * FuzzInput: carves one fuzz input into the choices and the device replies a
 * harness needs. Reading past the end gives zeros and empty chunks, so every
 * input, however short, is a valid script.
 *
 * Chunk layout: a 2-byte big-endian length L, then L bytes (cut at the end of
 * the input). A harness that plays a device answering several reads gives it
 * one chunk per read; the seed files are written in that layout.
 */
#ifndef KO_FUZZ_FUZZINPUT_H
#define KO_FUZZ_FUZZINPUT_H

#include <syslog.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

/* The library logs to syslog on every refusal; during a run the lines are
 * formatted but not sent anywhere. Call from every harness. */
inline void fuzzQuietLog() {
  static const int done = (setlogmask(LOG_UPTO(LOG_EMERG)), 1);
  (void)done;
}

/* A fresh directory under $TMPDIR (else /tmp) named after `what`; traps when
 * none can be made. */
inline std::string fuzzScratchDir(const char* what) {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base && *base ? base : "/tmp") + "/kofuzz-" + what + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) __builtin_trap();
  return path;
}

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool empty() const { return m_pos >= m_size; }
  size_t remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }

  uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

  uint16_t u16() {
    uint16_t high = byte();
    return static_cast<uint16_t>((high << 8) | byte());
  }

  std::vector<uint8_t> take(size_t n) {
    if (n > remaining()) n = remaining();
    std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return out;
  }

  std::vector<uint8_t> chunk() { return take(u16()); }

  std::vector<uint8_t> rest() { return take(remaining()); }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

#endif

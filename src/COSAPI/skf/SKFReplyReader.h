/*
 * SKFReplyReader: reads the data of a smart-token reply front to back and
 * never past its end. A read that does not fit the bytes left answers
 * RECEIVE_DATA_INVALID, writes nothing and leaves the position where it was.
 *
 * With the wipe flag the reply bytes are cleared with OPENSSL_cleanse when
 * the reader goes (replies that carried key material).
 */
#ifndef COSAPI_SKF_SKFREPLYREADER_H
#define COSAPI_SKF_SKFREPLYREADER_H

#include <cstdint>

class SKFReplyReader {
 public:
  SKFReplyReader(uint8_t* data, uint64_t length, bool wipe = false);
  ~SKFReplyReader();
  SKFReplyReader(const SKFReplyReader&) = delete;
  SKFReplyReader& operator=(const SKFReplyReader&) = delete;

  uint64_t length() const { return m_length; }
  uint64_t remaining() const { return m_length - m_at; }
  const uint8_t* data() const { return m_data; }
  /* The next byte to be read. */
  const uint8_t* position() const { return m_data + m_at; }

  uint32_t u8(uint8_t* value);
  uint32_t be16(uint16_t* value);
  uint32_t be32(uint32_t* value);
  /* `length` bytes into `out` (which may be null only for length 0). */
  uint32_t bytes(uint8_t* out, uint64_t length);
  uint32_t skip(uint64_t length);
  /* Fails unless the reply holds exactly `length` bytes, or at least. */
  uint32_t expectExactly(uint64_t length) const;
  uint32_t expectAtLeast(uint64_t length) const;

 private:
  uint8_t* m_data;
  uint64_t m_length;
  uint64_t m_at = 0;
  bool m_wipe;
};

#endif

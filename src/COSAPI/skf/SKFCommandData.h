/*
 * SKFCommandData: the command data of one smart-token APDU, written field by
 * field, numbers big-endian.
 *
 * The buffer is allocated once, at its final size, without throwing: no
 * reallocation leaves a copy of secret bytes behind. A buffer made with the
 * wipe flag is cleared with OPENSSL_cleanse when it goes, on every path.
 *
 * Writers never write past the capacity; status() says what went wrong:
 * HOST_MEMORY when the buffer could not be had, ARGUMENTBAD when a writer
 * would have passed the end (the data is then incomplete and must not be
 * sent).
 */
#ifndef COSAPI_SKF_SKFCOMMANDDATA_H
#define COSAPI_SKF_SKFCOMMANDDATA_H

#include <cstdint>

class SKFCommandData {
 public:
  SKFCommandData(uint64_t capacity, bool wipe);
  ~SKFCommandData();
  SKFCommandData(const SKFCommandData&) = delete;
  SKFCommandData& operator=(const SKFCommandData&) = delete;

  SKFCommandData& u8(uint8_t value);
  SKFCommandData& be16(uint64_t value); /* the low 16 bits */
  SKFCommandData& be32(uint64_t value); /* the low 32 bits */
  SKFCommandData& le16(uint64_t value); /* the low 16 bits, low byte first */
  /* `length` bytes of `bytes`; a null pointer writes zero bytes instead. */
  SKFCommandData& bytes(const uint8_t* bytes, uint64_t length);
  SKFCommandData& zeros(uint64_t length);
  /* Room for `length` bytes that the caller fills itself (null on failure). */
  uint8_t* reserve(uint64_t length);

  uint32_t status() const;
  const uint8_t* data() const { return m_data; }
  uint8_t* data() { return m_data; }
  uint64_t size() const { return m_size; }
  uint64_t capacity() const { return m_capacity; }

 private:
  /* Where the next `length` bytes go, or null (and the fault noted). */
  uint8_t* claim(uint64_t length);

  uint8_t* m_data = nullptr;
  uint64_t m_capacity = 0;
  uint64_t m_size = 0;
  bool m_wipe;
  bool m_noMemory = false;
  bool m_overflow = false;
};

#endif

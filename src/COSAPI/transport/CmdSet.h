/*
 * CmdSet: one command of a device family's command vocabulary on its way to
 * the device, and the device's answer on its way back.
 *
 * A set carries a name "CMDSET_" + vocabulary; framing classes choose their
 * treatment by that exact name, never by the C++ class. Request data handed to
 * a compose operation is kept by pointer unless the subclass says it copies:
 * the caller keeps it alive until the exchange is over.
 *
 * Reply side: resetInData() gives the set a reply buffer of kReplyBufferSize
 * bytes and sets m_length to that capacity. After a successful unwrap,
 * m_length is the number of reply data bytes. A set with no reply buffer
 * receives only the data length (a size query, or a command whose reply data
 * the caller does not read). Reply data can
 * be secret (keys, PINs): the destructor wipes the reply buffer before freeing
 * it.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_H
#define COSAPI_TRANSPORT_CMDSET_H

#include <cstdint>
#include <string>

class CmdSet {
 public:
  /* Capacity of every reply buffer; no frame of any link is longer. */
  static constexpr uint64_t kReplyBufferSize = 102400;

  explicit CmdSet(const char* name);
  virtual ~CmdSet();

  CmdSet(const CmdSet&) = delete;
  CmdSet& operator=(const CmdSet&) = delete;

  /* The set's name; framings compare it for exact equality. */
  const char* getName() const { return m_name.c_str(); }
  /* True when the name equals `name` exactly. */
  bool isNamed(const char* name) const;

  /* Allocates the reply buffer on first use and sets the length to its
   * capacity. Returns 0, or HOST_MEMORY when the buffer cannot be had. */
  uint32_t resetInData();

  /* Before an exchange: the reply capacity; after it: the reply data length.
   * Sets that carry their request in this field say so. */
  uint64_t m_length = 0;
  /* Reply buffer, kReplyBufferSize bytes, or null before resetInData(). */
  uint8_t* m_inData = nullptr;

  /* Stores reply data under the reply rules: with a buffer, data longer than
   * the capacity (length field, never more than the buffer) gives
   * BUFFER_TOO_SMALL and leaves the length unchanged; otherwise it is copied
   * and the length set; a buffer whose length field is 0 (a set reused
   * without resetInData) takes no data. Without a buffer only the length is
   * stored. `data` may be null only when `len` is 0. */
  uint32_t storeReplyData(const uint8_t* data, uint64_t len);

 private:
  std::string m_name;
};

#endif

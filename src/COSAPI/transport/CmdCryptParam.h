/*
 * CmdCryptParam: a transport's session key record.
 *
 * The key and IV buffers are kMaxKeyLength bytes each, allocated by the
 * constructor; a key or IV longer than that is refused (ARGUMENTBAD) and the
 * previous value kept, so the buffers are never overrun. The algorithm and
 * mode fields record what the owner configured; each link fixes its own cipher
 * and takes only the key, the IV and (HID e-wallet) the channel identifier
 * from the record. The destructor wipes and frees all four buffers.
 *
 * The record is only read by the framing; the owner changes it. There is no
 * lock: nobody re-keys a device while another thread sends to it.
 */
#ifndef COSAPI_TRANSPORT_CMDCRYPTPARAM_H
#define COSAPI_TRANSPORT_CMDCRYPTPARAM_H

#include <cstdint>

class CmdCryptParam {
 public:
  static constexpr uint64_t kMaxKeyLength = 128;

  enum : uint32_t { ALG_NONE = 0, ALG_AES256 = 2, ALG_SM4 = 3 };
  enum : uint32_t { MODE_NONE = 0, MODE_ECB = 1, MODE_CBC = 2 };

  CmdCryptParam();
  ~CmdCryptParam();

  CmdCryptParam(const CmdCryptParam&) = delete;
  CmdCryptParam& operator=(const CmdCryptParam&) = delete;

  /* Store a copy of the key / IV. Length 0 empties it. A length above
   * kMaxKeyLength, or a nonzero length without bytes, gives ARGUMENTBAD;
   * missing buffers (allocation failed) give HOST_MEMORY. On failure the
   * previous value is kept. Bytes beyond the new length are wiped. */
  uint32_t setKey(const uint8_t* key, uint64_t length);
  uint32_t setIV(const uint8_t* iv, uint64_t length);

  uint8_t* m_key = nullptr;
  uint64_t m_keyLen = 0;
  uint8_t* m_iv = nullptr;
  uint64_t m_ivLen = 0;
  uint32_t m_algorithm = ALG_NONE;
  uint32_t m_mode = MODE_NONE;
  uint8_t* m_extra1 = nullptr; /* owned; no link of the device library fills it */
  uint64_t m_extra1Len = 0;
  uint8_t* m_extra2 = nullptr; /* owned; no link of the device library fills it */
  uint64_t m_extra2Len = 0;
  uint8_t m_channelId = 0; /* report channel byte of the HID e-wallet link */
};

#endif

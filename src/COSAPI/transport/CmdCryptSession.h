/*
 * CmdCryptSession: a transport's own session key record together with the
 * pointer to the record in force, for the links that encipher their frames.
 *
 * States:
 *   unkeyed      - after construction: lengths 0, algorithm and mode 0,
 *                  nothing in force (frames go in plaintext);
 *   IV set       - setIV(): IV, algorithm and mode stored, still nothing in
 *                  force;
 *   keyed        - setKey() with a key: key, algorithm and mode stored, the
 *                  own record in force (frames enciphered);
 *   plain again  - setKey() with an empty key: nothing in force; the stored
 *                  key and IV stay.
 * A refused key or IV (over CmdCryptParam::kMaxKeyLength bytes) changes
 * nothing, neither the record nor what is in force.
 *
 * Senders pass inForce() as the session key argument of every send. No lock:
 * the owner does not re-key while another thread sends.
 */
#ifndef COSAPI_TRANSPORT_CMDCRYPTSESSION_H
#define COSAPI_TRANSPORT_CMDCRYPTSESSION_H

#include "CmdCryptParam.h"

class CmdCryptSession {
 public:
  CmdCryptSession() = default;
  CmdCryptSession(const CmdCryptSession&) = delete;
  CmdCryptSession& operator=(const CmdCryptSession&) = delete;

  /* The record to encipher with, or null for plaintext. */
  const CmdCryptParam* inForce() const { return m_inForce; }
  /* The transport's own record (for the links whose callers pass it). */
  CmdCryptParam& record() { return m_record; }
  const CmdCryptParam& record() const { return m_record; }

  uint32_t setIV(const uint8_t* iv, uint64_t length, uint32_t algorithm, uint32_t mode);
  uint32_t setKey(const uint8_t* key, uint64_t length, uint32_t algorithm, uint32_t mode);

 private:
  CmdCryptParam m_record;
  const CmdCryptParam* m_inForce = nullptr;
};

#endif

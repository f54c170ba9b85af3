/*
 * SimTfCard: the secure element of a TF card as an APDU card (class 80,
 * extended lengths), with a codec of its own. It answers each APDU with its
 * reply data and a status word; SimTfCard::layerHandler puts it behind a
 * SimDeviceLayer (one write-then-read exchange per APDU).
 *
 * Commands:
 *   8A 00 00  set the PIN (0A, length, PIN); 8A 01 00 change it (old length,
 *             old PIN, 0A, new length, new PIN; the old must match, else 63 Cx)
 *   20 00 00  with data: verify (63 Cx on a mismatch, retries counted down);
 *             without: the retry count (1 byte)
 *   8C 00 00  the PIN's set-up state (1 byte); 8E 00 00 clears the verified state
 *   42 P1     the key id of key type P1 (1..3): "KID" and the type
 *   46 P1     the loaded state of key type P1: 2 bytes (01 00 once a key pair
 *             was made or a key imported, else 00 00)
 *   48 P1 P2  make a key pair: data is the key type; recorded
 *   4A P1     the public key: the configured reply (default 02 and 64 bytes)
 *   4C 00 P2, 4E 00 P2  import a main or work key: recorded
 *   50/52     work-key ciphers: P1 0 opens with header (13) and length
 *             (BE16); P1 1 and 2 carry pieces, each answered with the piece
 *             XORed with kCipherKey ^ header[0]; the pieces must add up to the
 *             announced length when P1 2 closes (else 67 00)
 *   54 P1     destroy key P1 (0..3)
 *   56 00 00  who-am-I record (configured, default 16 bytes)
 *   92 00 00  flash id (configured)
 *   82        certificate write: P1 0 opens (P2 = low byte of the id; data
 *             length BE16 and id BE32), P1 1 and 2 carry pieces; P1 2 stores
 *   84        certificate read: P1 0 (data: id BE32) answers the stored
 *             length (BE16; 6A 82 when there is none); P1 1 and 2 (data:
 *             a count BE16) answer the next that many bytes
 *   86 01 00  delete the certificate (data: id BE32); 86 00 00 delete all
 *   88 00 00  free space, 3 bytes high first (configured)
 * Unknown instructions: 6D 00; malformed APDUs: 67 00.
 *
 * Fault switches: a status word for one (INS, P1) pair; a raw reply (data,
 * 90 00 appended) for one INS; certificate pieces one byte short.
 * Thread-safe.
 */
#ifndef KO_SIM_TFCARD_H
#define KO_SIM_TFCARD_H

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "SimBytes.h"
#include "SimDeviceLayer.h"

class SimTfCard {
 public:
  static constexpr uint8_t kCipherKey = 0x5A;

  struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    SimBytes data;
    bool wellFormed = false;
  };

  SimTfCard();

  /* One APDU in, data and status word out. */
  SimBytes answer(const SimBytes& apdu);
  /* A device-layer handler: each exchange is one APDU. */
  SimDeviceLayer::Handler layerHandler();

  /* ---- State and configuration ---- */
  void setPin(const SimBytes& pin);
  SimBytes pin() const;
  void setPublicKey(const SimBytes& reply);
  void setWhoAmI(const SimBytes& reply);
  void setFlashId(const SimBytes& reply);
  void setFreeSpace(const SimBytes& reply);
  std::optional<SimBytes> cert(uint32_t id) const;
  void putCert(uint32_t id, const SimBytes& cert);
  /* Key pairs made: (key type, P1, P2). */
  std::vector<std::tuple<uint8_t, uint8_t, uint8_t>> keyPairs() const;

  /* ---- Faults ---- */
  void failWith(uint8_t ins, uint8_t p1, uint16_t status);
  void replyRaw(uint8_t ins, const SimBytes& data);
  void shortCertPieces(bool on);
  void clearFaults();

  /* ---- History ---- */
  std::vector<Apdu> apdus() const;
  void clearHistory();

  static Apdu parse(const SimBytes& apdu);

 private:
  SimBytes handle(const Apdu& a);

  mutable std::mutex m_mutex;
  SimBytes m_pin = {'1', '2', '3', '4'};
  bool m_pinSet = true;
  unsigned m_retries = 3;
  bool m_verified = false;
  uint8_t m_loaded[4] = {};
  std::vector<std::tuple<uint8_t, uint8_t, uint8_t>> m_keyPairs;
  SimBytes m_publicKey;
  SimBytes m_whoAmI;
  SimBytes m_flashId = {0xEF, 0x40, 0x18, 0x00};
  SimBytes m_freeSpace = {0x01, 0x02, 0x03};
  // Work-key cipher in progress.
  uint8_t m_cipherKey = 0;
  uint32_t m_cipherLeft = 0;
  bool m_cipherOpen = false;
  // Certificates.
  std::map<uint32_t, SimBytes> m_certs;
  bool m_certWriting = false;
  uint32_t m_certId = 0;
  uint32_t m_certLength = 0;
  SimBytes m_certPending;
  SimBytes m_certReading;
  size_t m_certReadAt = 0;
  // Faults and history.
  std::map<std::pair<uint8_t, uint8_t>, uint16_t> m_failures;
  std::map<uint8_t, SimBytes> m_raw;
  bool m_shortPieces = false;
  std::vector<Apdu> m_apdus;
};

#endif

/*
 * A simulated HID e-wallet behind SimHidDevice (channelHandler(), with a
 * report format that takes every channel): short-form APDUs, class 80,
 * answered with data ‖ SW1 SW2, written from the wallet's command set apart
 * from the library's codecs, on OpenSSL's EVP interface.
 *
 * Channels: plaintext messages on D0 or C0, answered on the same channel;
 * once keyed, messages on the session channel are AES-256-CBC envelopes
 * under the session key with a zero IV ([n BE16][n bytes][p bytes of value
 * p], p = (-(n + 2)) mod 16, no cipher padding), answered likewise. Any other
 * channel, or an envelope that does not decipher to a well-formed block, is
 * refused with status byte BF in the reply's first report.
 *
 * Commands:
 *   4A  the wallet's RSA-1024 public modulus (128 bytes)
 *   4E  the signature given at construction (made by the test's "system"
 *       key over the modulus)
 *   7A  raw RSA decryption of its 128 data bytes with the wallet's private
 *       key; the block must be 00 ‖ keyLen ‖ key ‖ BB.. (else 6A80); the key
 *       becomes the session key and the answer is one byte, the session
 *       channel + 0x40
 *   7B  forgets the session key (9000)
 *   CA  the four bytes 45 57 4C 54 ("EWLT")
 * Unknown INS: 6D00; a malformed APDU: 6700. failNext(ins, sw) answers the
 * next command with that INS with `sw` alone; answerWith(ins, data) answers
 * every later one with data ‖ 9000 instead of its own answer.
 *
 * Thread-safe: the link's thread calls the handler; tests read from theirs.
 */
#ifndef KO_SIM_EWALLET_H
#define KO_SIM_EWALLET_H

#include <openssl/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "SimBytes.h"
#include "SimHidDevice.h"

class SimEWallet {
 public:
  using Key = std::shared_ptr<EVP_PKEY>;

  /* A fresh RSA key of `bits` bits, exponent 65537. */
  static Key makeRsaKey(int bits);
  /* The key's modulus, big-endian, as long as the key. */
  static SimBytes modulus(EVP_PKEY* key);
  /* PKCS #1 v1.5 signature with SHA-256 over `message`. */
  static SimBytes sign(EVP_PKEY* key, const SimBytes& message);

  /* One request as the wallet saw it. */
  struct Record {
    uint8_t channel = 0;
    bool enciphered = false;
    SimBytes apdu;  // deciphered; empty when refused
  };

  SimEWallet(Key walletKey, SimBytes signature, uint8_t sessionChannel = 0x35);

  SimHidDevice::ChannelHandler channelHandler();

  void failNext(uint8_t ins, uint16_t sw);
  void answerWith(uint8_t ins, SimBytes data);
  std::vector<Record> history() const;
  void clearHistory();
  /* The session key (empty when plaintext) and the last 7A block deciphered. */
  SimBytes sessionKey() const;
  SimBytes lastKeyBlock() const;
  uint8_t sessionChannel() const { return m_sessionChannel; }

 private:
  std::optional<SimHidDevice::ChannelReply> serve(uint8_t channel, const SimBytes& message);
  SimBytes onApdu(const SimBytes& apdu);
  SimBytes unsealKey(const SimBytes& sealed, uint16_t* sw);

  mutable std::mutex m_mutex;
  Key m_wallet;
  SimBytes m_signature;
  uint8_t m_sessionChannel;
  SimBytes m_sessionKey;
  SimBytes m_lastBlock;
  std::map<uint8_t, uint16_t> m_failures;
  std::map<uint8_t, SimBytes> m_answers;
  std::vector<Record> m_history;
};

#endif

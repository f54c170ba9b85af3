/*
 * FenwaAPI_CCoreTF: keys and certificates of the TF-card secure element, as
 * APDUs of class 80 through CCoreTFLink.
 *
 *   getKeyID(key type)            42 P1=type      reply data
 *   keyLoaded(key type, out[2])   46 P1=type      exactly 2 bytes, copied
 *   genKeyPair(type, alg, bits)   48 P1 P2        data: the key type byte.
 *                                 SM2 (alg 1): 256 bits, P1 2 P2 0; RSA (alg 0):
 *                                 P1 1, P2 0/1/2 for 1024/1152/2048 bits
 *   exportPubKey(key type)        4A P1=type      reply: algorithm byte, key;
 *                                 algorithm 1 needs 129, 145 or 257 bytes in
 *                                 all, 2 needs 65, others any length but 0;
 *                                 the key without that byte is returned
 *   importMainKey                 4C 00 P2=sel    header(13), 10, key(16)
 *   importWorkKey                 4E 00 P2=sel    header(13), key(16), A, B
 *   encrypt/decryptWithWorkKey    50 / 52         chunked (below)
 *   destroySEKey                  54 P1=0..3      all four sent; the first
 *                                                 failure, else 0
 *   whoAmI                        56 00 00        at least 13 bytes; bytes 9
 *                                                 to 12 raised by 0x30
 *   getFlashID                    92 00 00        reply data
 *   writeCert(id)                 82              chunked (below)
 *   deleteCert(id)                86 01 00        id (BE32)
 *   deleteAllCerts                86 00 00
 *   readCert(id)                  84              chunked (below)
 *   getFreeSpaceSize              88 00 00        exactly 3 bytes, BE24
 *
 * Chunked operations: an opening APDU with P1 0, then pieces of at most
 * kPieceSize bytes, P1 1 while more than a piece remains and 2 for the last.
 * Cipher opening: header(13) and the data length (BE16); each piece's reply
 * data is appended to the result. Certificate write opening: 82 00 P2=low
 * byte of the id, length (BE16) and id (BE32). Certificate read: 84 00 00 with
 * the id (BE32) answers the stored length (exactly 2 bytes, BE16); then each
 * request of min(remaining, kPieceSize) bytes (its size as BE16) must be
 * answered with exactly that many bytes.
 *
 * Checks, before anything is sent: transport (BASEAPI_INVALID), reply parser
 * (RECVPARSER_INVALID), then the arguments (ARGUMENTBAD): key type 1..3,
 * algorithm and size as above, selector 1 or 2, a 16-byte key (a main key
 * shorter than 16 bytes is refused), cipher data and certificates of 1 to
 * 65535 bytes with their pointers, a null result or length pointer.
 * getFreeSpaceSize answers a null result like a missing parser
 * (RECVPARSER_INVALID). Replies of the wrong length give IN_DATA_INVALID.
 * Outputs with a 32-bit in/out length follow the size-query rules (null
 * buffer: the needed length; short: BUFFER_TOO_SMALL, length unchanged),
 * after the exchange. Key bytes sent are wiped after the exchange.
 *
 * The transport is the device's shared one (not owned); the reply parser is
 * owned.
 */
#ifndef COSAPI_DEVICES_FENWAAPI_CCORETF_H
#define COSAPI_DEVICES_FENWAAPI_CCORETF_H

#include <cstdint>
#include <vector>

#include "CCoreTFLink.h"
#include "FenwaAPI.h"

class FenwaAPI_CCoreTF : public FenwaAPI {
 public:
  static constexpr uint32_t kPieceSize = 4000;
  static constexpr uint32_t kHeaderSize = 13;
  static constexpr uint32_t kKeySize = 16;
  static constexpr uint32_t kMaxLength = 65535;

  explicit FenwaAPI_CCoreTF(BaseAPIEx_CCore* transport) : m_link(transport) {}

  uint32_t getKeyID(void* handle, const void* context, uint32_t keyType, uint8_t* buffer, uint32_t* length) override;
  uint32_t keyLoaded(void* handle, const void* context, uint32_t keyType, uint8_t state[2]) override;
  uint32_t genKeyPair(void* handle, const void* context, uint32_t keyType, uint32_t algorithm,
                      uint32_t bits) override;
  uint32_t exportPubKey(void* handle, const void* context, uint32_t keyType, uint8_t* buffer,
                        uint32_t* length) override;
  uint32_t importMainKey(void* handle, const void* context, const uint8_t* header, const uint8_t* key,
                         uint32_t keyLength, uint32_t keySize, uint32_t selector) override;
  uint32_t importWorkKey(void* handle, const void* context, const uint8_t* header, const uint8_t* key,
                         uint32_t keyLength, uint32_t keySize, uint32_t selector, uint8_t byteA,
                         uint8_t byteB) override;
  uint32_t encryptWithWorkKey(void* handle, const void* context, const uint8_t* data, uint32_t dataLength,
                              const uint8_t* header, uint8_t* buffer, uint32_t* length) override;
  uint32_t decryptWithWorkKey(void* handle, const void* context, const uint8_t* data, uint32_t dataLength,
                              const uint8_t* header, uint8_t* buffer, uint32_t* length) override;
  uint32_t destroySEKey(void* handle, const void* context) override;
  uint32_t whoAmI(void* handle, const void* context, uint8_t* buffer, uint32_t* length) override;
  uint32_t getFlashID(void* handle, const void* context, uint8_t* buffer, uint32_t* length) override;
  uint32_t writeCert(void* handle, const void* context, uint32_t id, const uint8_t* cert, uint32_t length) override;
  uint32_t deleteCert(void* handle, const void* context, uint32_t id) override;
  uint32_t readCert(void* handle, const void* context, uint32_t id, uint8_t* buffer, uint32_t* length) override;
  uint32_t getFreeSpaceSize(void* handle, const void* context, uint32_t* size) override;
  uint32_t deleteAllCerts(void* handle, const void* context) override;

  BaseAPIEx_CCore* transport() const { return m_link.transport(); }

 private:
  uint32_t linkReady() const;
  uint32_t workKeyCipher(void* handle, const void* context, uint8_t ins, const uint8_t* data, uint32_t dataLength,
                         const uint8_t* header, uint8_t* buffer, uint32_t* length);
  uint32_t deleteCerts(void* handle, const void* context, bool all, uint32_t id);
  /* An APDU without data whose reply data is returned whole. */
  uint32_t readData(void* handle, const void* context, uint8_t ins, uint8_t p1, std::vector<uint8_t>* reply);

  CCoreTFLink m_link;
};

#endif

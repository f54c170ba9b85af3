/*
 * TaxAPI_TaxDisk: the tax application of the tax disk. Each operation is one
 * short class-80 APDU (CmdSet_UKey) in a framed COS packet with command byte
 * 00, sent by the link's sendCommand under the transport's own key record,
 * polled while the disk is busy within the link's bound (then DEV_TIMEOUT);
 * the status word is mapped by RecvParser_SKF and a failure leaves every
 * output unwritten.
 *
 *   getChallenge       80 84 00 00 Le (the low byte of the length): the
 *                      first `length` bytes of the reply; a length above 255
 *                      ARGUMENTBAD, nothing sent; a shorter reply
 *                      RECEIVE_DATA_INVALID, nothing copied
 *   initKey            80 A0 00 00 40 + 64 bytes (another length ARGUMENTBAD)
 *   importManagePubKey NOT_SUPPORTED
 *   readProtectPubKey  80 A2 00 00 00
 *   exportKeys         80 A4 tt 00 00, key type 0..3 (else ARGUMENTBAD)
 *   internalAuth       80 A6 00 00 Lc data
 *   openDiskOnline     80 A8 00 00 Lc data
 *   openDiskOffline    80 AC 00 00 Lc data
 *     These five give all reply data; *length is the buffer's capacity: a
 *     short buffer gets BUFFER_TOO_SMALL with the needed length stored. There
 *     is no size query: a null buffer is ARGUMENTBAD before anything is sent
 *     (the commands change the disk's state and must not run twice).
 *   externalAuth       type 0: 80 AE, type 3: 80 AF, 00 00 Lc and the second
 *                      buffer (the first is not sent); another type
 *                      ARGUMENTBAD
 *   getAuthState       80 B0 00 00 00; which 0..2 takes that reply byte; any
 *                      other which gives ARGUMENTBAD after the exchange
 *   clearAuthState     80 B6 00 00 00
 *   setWorkMode        80 B8 00 00 01 mode
 *   getWorkMode        80 BA 00 00 01; reply byte 0
 * Every output pointer must be non-null. Input data longer than 255 bytes,
 * or an input pointer that is null with a nonzero length, gives
 * ARGUMENTBAD. Checks: transport (BASEAPI_INVALID), token
 * (RECVPARSER_INVALID), then the arguments. The APDU keeps the caller's
 * bytes by pointer; the packet that carries them (the key bytes of initKey
 * too) is wiped by the link after the exchange, and nothing is logged.
 */
#ifndef COSAPI_DEVICES_TAXAPI_TAXDISK_H
#define COSAPI_DEVICES_TAXAPI_TAXDISK_H

#include "DiskLink.h"
#include "TaxAPI.h"

class BaseAPIEx_PloverKO;
class CmdSet_UKey;

class TaxAPI_TaxDisk : public TaxAPI, protected DiskLink {
 public:
  static constexpr uint64_t kKeyLength = 64;
  static constexpr uint64_t kMaxData = 255;

  explicit TaxAPI_TaxDisk(BaseAPIEx_PloverKO* transport);

  uint32_t getChallenge(void* handle, const void* context, uint8_t* buffer, uint64_t length) override;
  uint32_t initKey(void* handle, const void* context, uint8_t* buffer, uint64_t length) override;
  uint32_t importManagePubKey(void* handle, const void* context, const uint8_t* key, uint64_t length) override;
  uint32_t readProtectPubKey(void* handle, const void* context, uint8_t* buffer, uint64_t* length) override;
  uint32_t exportKeys(void* handle, const void* context, uint8_t value, uint8_t* buffer, uint64_t* length) override;
  uint32_t internalAuth(void* handle, const void* context, const uint8_t* data, uint64_t dataLength, uint8_t* buffer,
                        uint64_t* length) override;
  uint32_t openDiskOnline(void* handle, const void* context, const uint8_t* data, uint64_t dataLength,
                          uint8_t* buffer, uint64_t* length) override;
  uint32_t openDiskOffline(void* handle, const void* context, const uint8_t* data, uint64_t dataLength,
                           uint8_t* buffer, uint64_t* length) override;
  uint32_t externalAuth(void* handle, const void* context, uint8_t value, const uint8_t* data1, uint64_t length1,
                        const uint8_t* data2, uint64_t length2) override;
  uint32_t getAuthState(void* handle, const void* context, uint32_t value, uint32_t* state) override;
  uint32_t clearAuthState(void* handle, const void* context) override;
  uint32_t setWorkMode(void* handle, const void* context, uint8_t mode) override;
  uint32_t getWorkMode(void* handle, const void* context, uint8_t* mode) override;

 private:
  /* Sends `apdu`; the reply data land in `reply` (status word mapped). */
  uint32_t exchange(void* handle, const void* context, CmdSet_UKey& apdu, CmdSet_UKey& reply);
  /* An APDU whose whole reply goes to a caller's buffer of capacity *length. */
  uint32_t replyTo(void* handle, const void* context, CmdSet_UKey& apdu, uint8_t* buffer, uint64_t* length);
  uint32_t dataCommand(void* handle, const void* context, uint8_t ins, const uint8_t* data, uint64_t dataLength,
                       uint8_t* buffer, uint64_t* length);
};

#endif

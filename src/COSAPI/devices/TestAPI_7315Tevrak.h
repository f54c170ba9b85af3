/*
 * TestAPI_7315Tevrak: the radio device's index records and quantum-key usage.
 * The other test operations keep the interface default (NOT_SUPPORTED).
 *
 * writeIndexFile(bank, count, records): `records` must hold count x
 * kRecordSize bytes; the call cannot check that. Record k is numbered
 * r = bank x count + k (modulo 65536) and goes out as three raw frames
 * (command word 0x0570) with a 5-byte header rH rL n L 00 and the record's
 * bytes 0..3071 (n 0, L 0C), 3072..6143 (n 1, L 0C) and 6144..8193 (n 2,
 * L 08). One tag is drawn per call and kept for every frame. A null records
 * pointer or a bank with its top bit set gives ARGUMENTBAD; a count of 0
 * returns 0 with nothing sent. The first failing frame ends the call; the
 * records before it stay written.
 *
 * getQuantumKeyUsage(selector, value): the APDU 80 EB 00 00 with the
 * selector as its one data byte (command word 0x0470); the status word maps
 * through RecvParser_SKF; a reply shorter than 8 bytes gives
 * RECEIVE_DATA_INVALID; value = b7 << 24 | b1 << 16 | b2 << 8 | b3. A null
 * value gives ARGUMENTBAD.
 *
 * Tags come from Tevrak7315Tag (a generator failure gives CRYPTO_FAIL before
 * anything is written). Checks: transport (BASEAPI_INVALID), opened token
 * (RECVPARSER_INVALID), then the arguments.
 *
 * The transport is the device's shared one (not owned); the token is owned.
 */
#ifndef COSAPI_DEVICES_TESTAPI_7315TEVRAK_H
#define COSAPI_DEVICES_TESTAPI_7315TEVRAK_H

#include <cstdint>

#include "TestAPI.h"

class BaseAPIEx_7315Tevrak;
class RecvParser_SKF;

class TestAPI_7315Tevrak : public TestAPI {
 public:
  static constexpr uint64_t kRecordSize = 8194;
  static constexpr uint16_t kIndexCommandWord = 0x0570;
  static constexpr uint16_t kApduCommandWord = 0x0470;

  explicit TestAPI_7315Tevrak(BaseAPIEx_7315Tevrak* transport);
  ~TestAPI_7315Tevrak() override;

  uint32_t writeIndexFile(void* handle, const void* context, uint8_t bank, uint16_t count, uint8_t* records) override;
  uint32_t getQuantumKeyUsage(void* handle, const void* context, uint8_t selector, uint32_t* usage) override;

  BaseAPIEx_7315Tevrak* transport() const { return m_transport; }

 private:
  uint32_t ready() const;

  BaseAPIEx_7315Tevrak* m_transport;
  RecvParser_SKF* m_token;
};

#endif

/*
 * RecvParser_SKF: ISO 7816 status words of keys, tokens, the HID lock module
 * and the APDU loaders -> library code; and the fingerprint state byte (SW2 of
 * a 6Fxx status word) -> library code. Both total: anything unlisted gives
 * UNKOWN.
 */
#ifndef COSAPI_TRANSPORT_RECVPARSER_SKF_H
#define COSAPI_TRANSPORT_RECVPARSER_SKF_H

#include <cstdint>

class RecvParser_SKF {
 public:
  static uint32_t receiveData2COSRet(uint16_t statusWord);
  static uint32_t fpState2COSRet(uint8_t stateByte);
};

#endif

/*
 * RecvParser_SModule: a fingerprint module's return byte (first byte of a
 * module-frame reply body) -> library code. Total: unknown bytes give UNKOWN.
 */
#ifndef COSAPI_TRANSPORT_RECVPARSER_SMODULE_H
#define COSAPI_TRANSPORT_RECVPARSER_SMODULE_H

#include <cstdint>

class RecvParser_SModule {
 public:
  static uint32_t receiveData2COSRet(uint8_t returnByte);
};

#endif

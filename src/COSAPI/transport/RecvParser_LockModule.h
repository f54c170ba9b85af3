/*
 * RecvParser_LockModule: the serial lock module's confirmation code -> library
 * code. Total: unknown codes give UNKOWN.
 */
#ifndef COSAPI_TRANSPORT_RECVPARSER_LOCKMODULE_H
#define COSAPI_TRANSPORT_RECVPARSER_LOCKMODULE_H

#include <cstdint>

class RecvParser_LockModule {
 public:
  static uint32_t receiveData2COSRet(uint8_t code);
};

#endif

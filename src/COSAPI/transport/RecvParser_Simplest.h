/*
 * RecvParser_Simplest: the USB-to-SPI bridge's status byte -> library code.
 * Total: unknown statuses give UNKOWN.
 */
#ifndef COSAPI_TRANSPORT_RECVPARSER_SIMPLEST_H
#define COSAPI_TRANSPORT_RECVPARSER_SIMPLEST_H

#include <cstdint>

class RecvParser_Simplest {
 public:
  static uint32_t receiveData2COSRet(uint8_t status);
};

#endif

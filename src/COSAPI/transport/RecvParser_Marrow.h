/*
 * RecvParser_Marrow: a secure disk's status byte, with the command byte it
 * answered, -> library code. The command matters only for status 0x0F.
 * Total: unknown statuses give DEV_RUN_COMMAND_FAIL.
 */
#ifndef COSAPI_TRANSPORT_RECVPARSER_MARROW_H
#define COSAPI_TRANSPORT_RECVPARSER_MARROW_H

#include <cstdint>

class RecvParser_Marrow {
 public:
  static uint32_t receiveData2COSRet(uint8_t command, uint8_t status);
};

#endif

/*
 * Builds one module command, sends it once over the serial link, and turns the reply's return byte
 * into a library code.
 */
#include "SerialLoaderExchange.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdSet_SModule.h"
#include "COSCommon.h"
#include "RecvParser_SModule.h"

uint32_t SerialLoaderExchange::send(BaseAPIEx_SerialFPModule* link, void* handle, const _cosDeviceContext* context,
                                    uint8_t command, const uint8_t* data, uint64_t length, CmdSet_SModule& reply) {
  if (!link) return COS_ERR_BASEAPI_INVALID;
  CmdSet_SModule request;
  // With a length of 0 a null data pointer is composed, whatever data holds.
  uint32_t rc = request.compose(command, length ? data : nullptr, length);
  if (rc != COS_OK) return rc;
  // The reply's receive buffer is reset before the send, so this exchange's reply lands in it.
  if ((rc = reply.resetInData()) != COS_OK) return rc;
  rc = link->sendCommand(handle, context, nullptr, nullptr, nullptr, static_cast<const CmdSet*>(&request),
                         static_cast<CmdSet*>(&reply));
  if (rc != COS_OK) return rc;
  // The return byte is mapped only after the link succeeds; a link failure is returned as it is.
  return RecvParser_SModule::receiveData2COSRet(reply.m_returnByte);
}

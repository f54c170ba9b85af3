/*
 * Drives the card slots of a multi-card reader through a shared HID transport. Each public
 * operation checks the transport, then the reply parser, then its pointers, and then calls
 * command(). command() builds one CmdSet_Reader request, sends it with the transport's current
 * crypt setting and maps the returned status word through the parser. When a length pointer is
 * given, it passes the reply data to PassThroughReply. Warm and cold resets return NOT_SUPPORTED
 * without contacting the device.
 */
#include "ReaderAPI_HIDMultiCard.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_Reader.h"
#include "COSCommon.h"
#include "CommUtil_Bytes.h"
#include "PassThroughReply.h"
#include "ProtocalParam_HIDKey.h"
#include "RecvParser_SKF.h"

// The parser comes from nothrow new, so it may be null; each operation tests it before use, and
// the destructor deletes it while the transport stays the caller's.
ReaderAPI_HIDMultiCard::ReaderAPI_HIDMultiCard(BaseAPIEx_HIDKey* transport)
    : m_littleEndian(static_cast<uint8_t>(CommUtil_IsLittleEndian())),
      m_transport(transport),
      m_parser(new (std::nothrow) RecvParser_SKF) {}

ReaderAPI_HIDMultiCard::~ReaderAPI_HIDMultiCard() { delete m_parser; }

uint32_t ReaderAPI_HIDMultiCard::command(void* handle, const void* context, uint8_t ins, uint64_t slot,
                                         const uint8_t* data, uint64_t length, uint8_t* out, uint64_t* outLength) {
  CmdSet_Reader request, answer;
  // P1 holds only the slot's low byte, so slot 0x0102 addresses slot 2.
  uint32_t rc = request.compose(ins, static_cast<uint8_t>(slot), 0x00, data, length);
  if (rc != COS_OK) return rc;
  if ((rc = answer.resetInData()) != COS_OK) return rc;
  const ProtocalParam_HIDKey params;
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), m_transport->cryptInForce(),
                                nullptr, &params, &request, &answer);
  if (rc != COS_OK) return rc;
  rc = m_parser->receiveData2COSRet(answer.m_status);
  // A null outLength means status only, which is how powerOff calls this; otherwise the bytes
  // before the status word go to the caller.
  if (rc != COS_OK || !outLength) return rc;
  return PassThroughReply::deliver(answer, out, outLength);
}

uint32_t ReaderAPI_HIDMultiCard::powerOn(void* handle, const void* context, uint64_t slot, uint8_t* atr,
                                         uint64_t* length) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!length) return COS_ERR_ARGUMENTBAD;
  return command(handle, context, kPowerOn, slot, nullptr, 0, atr, length);
}

uint32_t ReaderAPI_HIDMultiCard::powerOff(void* handle, const void* context, uint64_t slot) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  return command(handle, context, kPowerOff, slot, nullptr, 0, nullptr, nullptr);
}

uint32_t ReaderAPI_HIDMultiCard::sendAPDU(void* handle, const void* context, uint64_t slot, const uint8_t* command,
                                          uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!command || !replyLength) return COS_ERR_ARGUMENTBAD;
  // this-> is required because the parameter named command hides the member function.
  return this->command(handle, context, kTransmit, slot, command, commandLength, reply, replyLength);
}

uint32_t ReaderAPI_HIDMultiCard::warmReset(void*, const void*, uint64_t, uint8_t*, uint64_t*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t ReaderAPI_HIDMultiCard::coldReset(void*, const void*, uint64_t, uint8_t*, uint64_t*) {
  return COS_ERR_NOT_SUPPORTED;
}

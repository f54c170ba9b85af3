/*
 * Drives the SPI lines of a fingerprint sensor by sending one-byte bridge commands through a
 * USB-to-SPI transport. The reset and chip-select lines are plain writes with no reply. spiWrite,
 * spiRead and getIntLevel go through exchange(), which writes the command, resets and reads the
 * reply frame, and maps its status with the static RecvParser_Simplest mapping. Each operation
 * checks the transport before building anything. Read data reach the caller through
 * PassThroughReply or a single-byte copy.
 */
#include "SPIAPI_WBFFPModule.h"

#include <new>

#include "BaseAPIEx_USBMockSPI.h"
#include "CmdSet_Simplest.h"
#include "COSCommon.h"
#include "PassThroughReply.h"
#include "ProtocalParam_USBMockSPI.h"
#include "RecvParser_Simplest.h"

namespace {

constexpr uint8_t kResetLow = 0x91;
constexpr uint8_t kResetHigh = 0x92;
constexpr uint8_t kSelectLow = 0x93;
constexpr uint8_t kSelectHigh = 0x94;
constexpr uint8_t kWrite = 0xA1;
constexpr uint8_t kRead = 0xA2;
constexpr uint8_t kIntLevel = 0xA3;

}  // namespace

SPIAPI_WBFFPModule::SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI* transport)
    : m_transport(transport), m_token(new (std::nothrow) RecvParser_Simplest) {}

SPIAPI_WBFFPModule::~SPIAPI_WBFFPModule() { delete m_token; }

// Uses sendOutput alone, so nothing is read back; exchange() builds on this for commands that
// answer.
uint32_t SPIAPI_WBFFPModule::write(void* handle, const void* context, const CmdSet_Simplest& command) {
  const ProtocalParam_USBMockSPI params;
  return m_transport->sendOutput(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                                 &command);
}

uint32_t SPIAPI_WBFFPModule::exchange(void* handle, const void* context, const CmdSet_Simplest& command,
                                      CmdSet_Simplest* reply) {
  uint32_t rc = write(handle, context, command);
  if (rc != COS_OK) return rc;
  // The read is a separate sendInput issued after the write; a failed write returns before any
  // read is attempted.
  if ((rc = reply->resetInData()) != COS_OK) return rc;
  const ProtocalParam_USBMockSPI params;
  rc = m_transport->sendInput(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                              reply);
  if (rc != COS_OK) return rc;
  return RecvParser_Simplest::receiveData2COSRet(reply->m_status);
}

uint32_t SPIAPI_WBFFPModule::sensorSetReset(void* handle, const void* context, uint8_t level) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  CmdSet_Simplest command;
  // Any nonzero level selects the high variant: level 5 sends 92, level 0 sends 91.
  command.compose(level ? kResetHigh : kResetLow);
  return write(handle, context, command);
}

uint32_t SPIAPI_WBFFPModule::setCS(void* handle, const void* context, uint8_t level) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  CmdSet_Simplest command;
  command.compose(level ? kSelectHigh : kSelectLow);
  return write(handle, context, command);
}

uint32_t SPIAPI_WBFFPModule::spiWrite(void* handle, const void* context, const uint8_t* data, uint64_t length) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  // An empty write with a null pointer passes; a length of 65536 fails here because the bridge
  // length field is 16 bits.
  if ((!data && length) || length > kMaxLength) return COS_ERR_ARGUMENTBAD;
  CmdSet_Simplest command, reply;
  uint32_t rc = command.compose(kWrite, data, length);
  if (rc != COS_OK) return rc;
  return exchange(handle, context, command, &reply);
}

uint32_t SPIAPI_WBFFPModule::spiRead(void* handle, const void* context, uint8_t* buffer, uint64_t* length) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!length || *length > kMaxLength) return COS_ERR_ARGUMENTBAD;
  CmdSet_Simplest command, reply;
  // The command carries *length as the count to read, so the caller's capacity is also the read
  // size.
  uint32_t rc = command.compose(kRead, *length);
  if (rc != COS_OK) return rc;
  if ((rc = exchange(handle, context, command, &reply)) != COS_OK) return rc;
  return PassThroughReply::deliver(reply, buffer, length);
}

uint32_t SPIAPI_WBFFPModule::getIntLevel(void* handle, const void* context, uint8_t* level) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!level) return COS_ERR_ARGUMENTBAD;
  CmdSet_Simplest command, reply;
  uint32_t rc = command.compose(kIntLevel, 1);
  if (rc != COS_OK) return rc;
  if ((rc = exchange(handle, context, command, &reply)) != COS_OK) return rc;
  // An OK status with no data byte is still an error, since there is no level to report.
  if (reply.m_length == 0) return COS_ERR_RECEIVE_DATA_INVALID;
  *level = reply.m_inData[0];
  return COS_OK;
}

/*
 * Binds the token engine to the security-element transport: each APDU or raw exchange draws a
 * fresh two-byte frame tag, builds the link's frame parameter record from it, and makes one
 * sendCommand call with neither a crypt nor a control record. The transport pointer is borrowed
 * and shared by every exchange.
 */
#include "SKFAPI_7315Tevrak.h"

#include <new>

#include "BaseAPIEx_7315Tevrak.h"
#include "COSCommon.h"
#include "COSDeviceContext.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_UKeyEx.h"
#include "Tevrak7315Tag.h"

SKFAPI_7315Tevrak::SKFAPI_7315Tevrak(BaseAPIEx_7315Tevrak* transport) : m_transport(transport) {}

SKFAPI_7315Tevrak::~SKFAPI_7315Tevrak() = default;

bool SKFAPI_7315Tevrak::transportPresent() const { return m_transport != nullptr; }

std::unique_ptr<CmdSet_Apdu> SKFAPI_7315Tevrak::newApduSet() const {
  // Nothrow allocation: on memory failure the returned pointer is empty instead of an exception
  // being thrown.
  return std::unique_ptr<CmdSet_Apdu>(new (std::nothrow) CmdSet_UKeyEx);
}

uint32_t SKFAPI_7315Tevrak::newFrameTag(uint16_t* tag) { return Tevrak7315Tag::draw(tag); }

uint32_t SKFAPI_7315Tevrak::exchange(void* handle, const void* context, const CmdSet& request, CmdSet& reply) {
  uint16_t tag = 0;
  uint32_t rc = newFrameTag(&tag);
  // A failed tag draw ends the exchange before the transport is reached, so nothing is written.
  if (rc != COS_OK) return rc;
  ProtocalParam_7315Tevrak params(tag, 1, kCommandWord);
  return m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                                  &request, &reply);
}

uint32_t SKFAPI_7315Tevrak::exchangeApdu(void* handle, const void* context, const CmdSet_Apdu& request,
                                         CmdSet_Apdu& reply) {
  return exchange(handle, context, request, reply);
}

uint32_t SKFAPI_7315Tevrak::exchangeRaw(void* handle, const void* context, const CmdSet_BinStream& request,
                                        CmdSet_BinStream& reply) {
  return exchange(handle, context, request, reply);
}

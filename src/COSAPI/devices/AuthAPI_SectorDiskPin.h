/*
 * AuthAPI_SectorDiskPin<Transport>: PIN handling of the secure disks of the
 * second type (BaseAPIEx_SafeDisk) and of the Plover disks
 * (BaseAPIEx_Plover): the fingerprint disks' PIN commands (FPDiskPin, no
 * PIN-type byte) under the transport's own key record, polled while the disk
 * is busy within the link's bound (BaseAPIEx_SectorDisk::idlePollBoundMs,
 * then DEV_TIMEOUT). The PIN type is read only by getPINVerifyState.
 *
 * Checks: every operation the transport (BASEAPI_INVALID); verifyPIN also
 * the opened token (RECVPARSER_INVALID); the queries a null output
 * (ARGUMENTBAD). initPIN, reloadPIN and clearPINState: NOT_SUPPORTED.
 */
#ifndef COSAPI_DEVICES_AUTHAPI_SECTORDISKPIN_H
#define COSAPI_DEVICES_AUTHAPI_SECTORDISKPIN_H

#include "AuthAPI.h"
#include "COSCommon.h"
#include "DiskLink.h"
#include "FPDiskPin.h"

template <class Transport>
class AuthAPI_SectorDiskPin : public AuthAPI, protected DiskLink {
 public:
  explicit AuthAPI_SectorDiskPin(Transport* transport)
      : DiskLink(transport) {}

  uint32_t verifyPIN(void* handle, const void* context, uint8_t, const uint8_t* pin, uint64_t pinLength) override {
    const uint32_t rc = ready();
    if (rc != COS_OK) return rc;
    return FPDiskPin::verify(m_channel, handle, context, m_channel.own(), std::nullopt, pin, pinLength);
  }
  uint32_t changePIN(void* handle, const void* context, uint8_t, const uint8_t* oldPin, uint64_t oldLength,
                     const uint8_t* newPin, uint64_t newLength) override {
    if (m_channel.transport() == nullptr) return COS_ERR_BASEAPI_INVALID;
    return FPDiskPin::change(m_channel, handle, context, m_channel.own(), std::nullopt, oldPin, oldLength, newPin,
                             newLength);
  }
  uint32_t getRetryCount(void* handle, const void* context, uint8_t, uint64_t* count) override {
    if (m_channel.transport() == nullptr) return COS_ERR_BASEAPI_INVALID;
    return FPDiskPin::retryCount(m_channel, handle, context, m_channel.own(), std::nullopt, count);
  }
  uint32_t getPINInitState(void* handle, const void* context, uint8_t, uint8_t* state) override {
    if (m_channel.transport() == nullptr) return COS_ERR_BASEAPI_INVALID;
    return FPDiskPin::initState(m_channel, handle, context, m_channel.own(), std::nullopt, state);
  }
  uint32_t getPINVerifyState(void* handle, const void* context, uint8_t pinKind, uint8_t* state) override {
    if (m_channel.transport() == nullptr) return COS_ERR_BASEAPI_INVALID;
    return FPDiskPin::verifyState(m_channel, handle, context, m_channel.own(), pinKind, state);
  }
};

#endif

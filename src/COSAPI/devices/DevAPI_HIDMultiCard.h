/*
 * DevAPI_HIDMultiCard: device management of the USB multi-card reader.
 *
 *   getSupportedDevInfo  mask COSAPI_DEVINFO_VERSION (null pointer: ARGUMENTBAD)
 *   getDeviceInfo        no exchange: the version field reads 0; bits
 *                        outside the mask give NOT_SUPPORTED
 *   initdevice           the transport's lock from the device name
 *
 * Checks of getDeviceInfo in order: transport (BASEAPI_INVALID), reply parser
 * (RECVPARSER_INVALID), record (ARGUMENTBAD). The reader's feature record is
 * made and owned here; nothing decides anything by it.
 *
 * The transport is the device's shared one (not owned).
 */
#ifndef COSAPI_DEVICES_DEVAPI_HIDMULTICARD_H
#define COSAPI_DEVICES_DEVAPI_HIDMULTICARD_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_HIDKey;
class COSFeature_USBMultiCard;
class RecvParser_SKF;

class DevAPI_HIDMultiCard : public DevAPI {
 public:
  explicit DevAPI_HIDMultiCard(BaseAPIEx_HIDKey* transport);
  ~DevAPI_HIDMultiCard() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;

  BaseAPIEx_HIDKey* transport() const { return m_transport; }
  const COSFeature_USBMultiCard* feature() const { return m_feature; }

 private:
  BaseAPIEx_HIDKey* m_transport;
  RecvParser_SKF* m_parser;
  COSFeature_USBMultiCard* m_feature;
};

#endif

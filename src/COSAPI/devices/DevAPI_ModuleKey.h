/*
 * DevAPI_ModuleKey: device management of the HID key that carries a
 * fingerprint module, over BaseAPIEx_HIDKey with ProtocalParam_HIDKey,
 * plaintext. Its APDUs are extended-form with Le 00.
 *
 *   getSupportedDevInfo  VERSION | SN | TEXT (0x8018)
 *   getDeviceInfo        in this order, each when asked, the first failure
 *                        ending the call (fields filled before it stay):
 *     VERSION  80 3A 00 00: 4 bytes or more, the first four become the
 *              version in reply order; 3 or fewer: RECEIVE_DATA_INVALID
 *     SN       80 39 00 00: 8 to 32 bytes, the first 8 become the first 8
 *              bytes of the serial field (the other 24 left as they were);
 *              shorter or longer: RECEIVE_DATA_INVALID
 *     TEXT     FE 77 00 00: at most 127 bytes, the text field takes them and
 *              a terminator; longer: RECEIVE_DATA_INVALID
 * Every other slot but initdevice keeps the DevAPI default. Checks and
 * initdevice: DevAPI_KeyBase. Status words: RecvParser_SKF.
 */
#ifndef COSAPI_DEVICES_DEVAPI_MODULEKEY_H
#define COSAPI_DEVICES_DEVAPI_MODULEKEY_H

#include <cstdint>
#include <vector>

#include "DevAPI_KeyBase.h"
#include "TokenApdu.h"

class BaseAPIEx_HIDKey;

class DevAPI_ModuleKey : public DevAPI_KeyBase {
 public:
  explicit DevAPI_ModuleKey(BaseAPIEx_HIDKey* transport);
  ~DevAPI_ModuleKey() override;

  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;

  BaseAPIEx_HIDKey* transport() const { return m_transport; }

 private:
  uint32_t read(void* handle, const void* context, uint8_t cla, uint8_t ins, std::vector<uint8_t>* reply);

  BaseAPIEx_HIDKey* m_transport;
};

#endif

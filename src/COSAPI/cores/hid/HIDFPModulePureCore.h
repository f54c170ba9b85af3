/*
 * HIDFPModulePureCore: the HID match-on-card module types at the transport
 * level. Transport BaseAPIEx_HIDKey (with the extra-read override when the
 * Core was made with a byte), device management DevAPI_HIDMOCFPModulePure; no
 * other objects.
 */
#ifndef COSAPI_FRONT_HIDFPMODULEPURECORE_H
#define COSAPI_FRONT_HIDFPMODULEPURECORE_H

#include "CommonCore.h"

class HIDFPModulePureCore : public CommonCore {
 public:
  explicit HIDFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
  HIDFPModulePureCore(_COSAPI_COSTYPE cosType, uint8_t extraRead)
      : CommonCore(cosType), m_hasByte(1), m_byte(extraRead) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;

 private:
  uint8_t m_hasByte = 0;
  uint8_t m_byte = 0;
};

#endif

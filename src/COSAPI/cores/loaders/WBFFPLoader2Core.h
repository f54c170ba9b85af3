/*
 * WBFFPLoader2Core: the block loader of the vendor-class USB fingerprint modules. Transport BaseAPIEx_WBFKey pausing the Core's pause after each exchange; device management
 * DevAPI_WBFFPLoader2; no other objects.
 */
#ifndef COSAPI_FRONT_WBFFPLOADER2CORE_H
#define COSAPI_FRONT_WBFFPLOADER2CORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFFPLoader2Core : public CommonCore {
 public:
  WBFFPLoader2Core(_COSAPI_COSTYPE cosType, uint64_t pause) : CommonCore(cosType), m_pause(pause) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;

  uint64_t pause() const { return m_pause; }

 private:
  uint64_t m_pause;  // milliseconds the transport pauses after each exchange
};

#endif

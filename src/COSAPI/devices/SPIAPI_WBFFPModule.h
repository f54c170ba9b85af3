/*
 * SPIAPI_WBFFPModule: the SPI bus of a bare fingerprint sensor behind the
 * USB-to-SPI bridge. Each operation writes one bridge command (CmdSet_Simplest)
 * with BaseAPIEx_USBMockSPI::sendOutput and, when the command has a reply,
 * reads it with sendInput; the combined send is never used. The reply's status
 * byte maps through RecvParser_Simplest; a failing status delivers nothing.
 *
 *   sensorSetReset(level)  92 (level nonzero) / 91, bare; nothing read
 *   setCS(level)           94 (level nonzero) / 93, bare; nothing read
 *   spiWrite(data, n)      A1 n(BE16) data; status
 *   spiRead(out, n)        A2 n(BE16); status and the bytes read, under the
 *                          size-query rules (null out: the length; short:
 *                          BUFFER_TOO_SMALL, length unchanged)
 *   getIntLevel(out)       A3 00 01; status and one byte (none:
 *                          RECEIVE_DATA_INVALID)
 *
 * Checks: no transport gives BASEAPI_INVALID; a null data pointer with a
 * length, a null length or output pointer, and any length above 65535 (the
 * bridge's length field holds 16 bits) give ARGUMENTBAD before anything is
 * written. The opened token is made and freed but never consulted. No lock:
 * a caller drives one bridge from one thread at a time.
 *
 * The transport is the device's shared one (not owned).
 */
#ifndef COSAPI_DEVICES_SPIAPI_WBFFPMODULE_H
#define COSAPI_DEVICES_SPIAPI_WBFFPMODULE_H

#include <cstdint>

#include "SPIAPI.h"

class BaseAPIEx_USBMockSPI;
class CmdSet_Simplest;
class RecvParser_Simplest;

class SPIAPI_WBFFPModule : public SPIAPI {
 public:
  static constexpr uint64_t kMaxLength = 65535;

  explicit SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI* transport);
  ~SPIAPI_WBFFPModule() override;

  uint32_t sensorSetReset(void* handle, const void* context, uint8_t level) override;
  uint32_t setCS(void* handle, const void* context, uint8_t level) override;
  uint32_t spiWrite(void* handle, const void* context, const uint8_t* data, uint64_t length) override;
  uint32_t spiRead(void* handle, const void* context, uint8_t* buffer, uint64_t* length) override;
  uint32_t getIntLevel(void* handle, const void* context, uint8_t* level) override;

  BaseAPIEx_USBMockSPI* transport() const { return m_transport; }

 private:
  uint32_t write(void* handle, const void* context, const CmdSet_Simplest& command);
  /* Writes `command`, reads the reply into `reply` and maps its status. */
  uint32_t exchange(void* handle, const void* context, const CmdSet_Simplest& command, CmdSet_Simplest* reply);

  BaseAPIEx_USBMockSPI* m_transport;
  RecvParser_Simplest* m_token;
};

#endif

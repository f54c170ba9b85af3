/*
 * ReaderAPI_CCIDCommon: the card slot of a generic CCID reader.
 *
 *   powerOn, powerOff, sendAPDU  NOT_SUPPORTED
 *   warmReset, coldReset         context command 6 (warm) or 7 (cold) on a
 *                                copy of the caller's context, through
 *                                DeviceIo_SendCmd_Ex with no data and the
 *                                caller's answer-to-reset buffer; a transport
 *                                failure comes back converted. The built-in
 *                                CCID layer answers every context command
 *                                as unsupported, so both give NOT_SUPPORTED
 *                                there. The slot is not used.
 * Reset checks: transport (BASEAPI_INVALID), then the length pointer
 * (ARGUMENTBAD), before any device call. The length is narrowed to the
 * transport layer's 32 bits (at most 0xFFFFFFFF bytes offered).
 *
 * The transport is the device's shared one (not owned).
 */
#ifndef COSAPI_DEVICES_READERAPI_CCIDCOMMON_H
#define COSAPI_DEVICES_READERAPI_CCIDCOMMON_H

#include <cstdint>

#include "ReaderAPI.h"

class BaseAPIEx_CCIDKey;

class ReaderAPI_CCIDCommon : public ReaderAPI {
 public:
  static constexpr uint32_t kWarmResetCommand = 6;
  static constexpr uint32_t kColdResetCommand = 7;

  explicit ReaderAPI_CCIDCommon(BaseAPIEx_CCIDKey* transport) : m_transport(transport) {}

  uint32_t powerOn(void* handle, const void* context, uint64_t slot, uint8_t* atr, uint64_t* length) override;
  uint32_t powerOff(void* handle, const void* context, uint64_t slot) override;
  uint32_t sendAPDU(void* handle, const void* context, uint64_t slot, const uint8_t* command,
                    uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;
  uint32_t warmReset(void* handle, const void* context, uint64_t slot, uint8_t* atr, uint64_t* length) override;
  uint32_t coldReset(void* handle, const void* context, uint64_t slot, uint8_t* atr, uint64_t* length) override;

  BaseAPIEx_CCIDKey* transport() const { return m_transport; }

 private:
  uint32_t reset(void* handle, const void* context, uint32_t command, uint8_t* atr, uint64_t* length);

  BaseAPIEx_CCIDKey* m_transport;
};

#endif

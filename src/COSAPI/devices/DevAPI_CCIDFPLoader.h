/*
 * DevAPI_CCIDFPLoader: device management of a fingerprint module's firmware
 * loader behind a CCID interface. As DevAPI_CCIDCommon, and:
 *
 *   initdevice   the transport's lock, then the card powered on
 *                (BaseAPIEx_CCIDKey::resetReader; only the length of the
 *                answer to reset is taken); a failure is returned converted.
 *   downloadCOS  a null text gives ARGUMENTBAD; otherwise downloadCOSFile.
 *
 * Firmware text (downloadCOSFile): one APDU per line in hexadecimal digits
 * (either case, no separators), each line ended by LF, optionally CR LF.
 * The decoded line is CLA INS P1 P2 Lc and Lc data bytes (bytes after them
 * are ignored, no Le is sent); it goes out as a short APDU and only its
 * status word is kept, mapped by RecvParser_SKF. The text is read only
 * within `length`; a NUL in it is an ordinary (bad) byte.
 *   - The download ends with 0 at the first line feed that opens an empty
 *     line (a bare LF) and where no line feed follows: text after the last
 *     line feed is never sent.
 *   - A line longer than kMaxLineLength characters: BUFFER_TOO_SMALL, not
 *     sent. A line that is not hexadecimal (odd count, bad digit, empty after
 *     its CR): ARGUMENTBAD. A decoded line shorter than 5 bytes, or whose Lc
 *     runs past its end: ARGUMENTBAD.
 *   - A link failure or a status word other than 90 00 ends the download
 *     with its code; the lines before it stay executed.
 * Progress (when a callback is given): before each line the share of the
 * text before it, (position / length) x 100 in floating point, truncated and
 * capped at 100 (0 first); 100 once when the download succeeds, never after
 * a failure.
 *
 * The transport is the device's shared one (not owned); the reply parser is
 * owned.
 */
#ifndef COSAPI_DEVICES_DEVAPI_CCIDFPLOADER_H
#define COSAPI_DEVICES_DEVAPI_CCIDFPLOADER_H

#include <cstdint>

#include "DevAPI_CCIDCommon.h"

class RecvParser_SKF;

class DevAPI_CCIDFPLoader : public DevAPI_CCIDPassThrough {
 public:
  static constexpr uint64_t kMaxLineLength = 2048;

  explicit DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey* transport);
  ~DevAPI_CCIDFPLoader() override;

  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t downloadCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                       _COSAPI_ProgressCallback progress, void* user) override;

  uint32_t downloadCOSFile(void* handle, const void* context, const uint8_t* text, uint64_t length,
                           _COSAPI_ProgressCallback progress, void* user);

 private:
  /* Decodes and sends one line (without its LF). */
  uint32_t sendLine(void* handle, const void* context, const uint8_t* line, uint64_t length);

  RecvParser_SKF* m_parser;
};

#endif

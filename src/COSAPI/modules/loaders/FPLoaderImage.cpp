/*
 * Splits a firmware image into pieces before any byte is sent. Each walker starts at offset 0 and
 * reads one head at a time. It checks the length field against the bytes left and against its own
 * limit, and only then appends a Piece and moves to that piece's next offset. A refusal returns at
 * once, and out still holds the pieces accepted before it, so callers must act on the return code
 * and not on out.
 */
#include "FPLoaderImage.h"

#include "COSCommon.h"

namespace {

// An APDU or EE record head is 7 bytes; its length field sits in bytes 5 and 6, low byte first.
constexpr uint64_t kRecordHead = 7;
// A frame head is 8 bytes; the body length sits in bytes 6 and 7.
constexpr uint64_t kFrameHead = 8;
// This is the 8 head bytes plus the 2 trailing CRC bytes, so a frame with body B spans B + 10
// bytes.
constexpr uint64_t kFrameOverhead = 10;

bool isHexDigit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isText(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

uint32_t FPLoaderImage::apduRecords(const uint8_t* image, uint64_t length, uint64_t maxData,
                                    std::vector<Piece>* out) {
  if (!out || (!image && length)) return COS_ERR_ARGUMENTBAD;
  out->clear();
  uint64_t p = 0;
  while (p < length) {
    if (length - p < kRecordHead) return COS_ERR_IN_DATA_INVALID;
    // Example: bytes 5 and 6 equal to 0x10 0x01 give n = 0x0110 = 272, so the record spans 279
    // bytes.
    const uint64_t n = static_cast<uint64_t>(image[p + 5]) | (static_cast<uint64_t>(image[p + 6]) << 8);
    // The test subtracts on the remaining side, so p + 7 + n is never formed and cannot wrap;
    // length - p >= 7 is already known here.
    if (n > maxData || length - p - kRecordHead < n) return COS_ERR_IN_DATA_INVALID;
    out->push_back({p, kRecordHead + n, p + kRecordHead + n});
    p += kRecordHead + n;
  }
  return COS_OK;
}

uint32_t FPLoaderImage::moduleFrames(const uint8_t* image, uint64_t length, std::vector<Piece>* out) {
  if (!out || (!image && length)) return COS_ERR_ARGUMENTBAD;
  out->clear();
  uint64_t p = 0;
  while (p < length) {
    if (length - p < kFrameHead) return COS_ERR_IN_DATA_INVALID;
    // This field is big-endian, unlike the record walkers: bytes 0x01 0x00 give B = 256 and a
    // frame of 266 bytes.
    const uint64_t b = (static_cast<uint64_t>(image[p + 6]) << 8) | image[p + 7];
    if (b == 0 || length - p < b + kFrameOverhead) return COS_ERR_IN_DATA_INVALID;
    out->push_back({p, b + kFrameOverhead, p + b + kFrameOverhead});
    p += b + kFrameOverhead;
  }
  return COS_OK;
}

uint32_t FPLoaderImage::eeRecords(const uint8_t* image, uint64_t length, uint64_t maxPayload,
                                  std::vector<Piece>* out) {
  if (!out || (!image && length)) return COS_ERR_ARGUMENTBAD;
  out->clear();
  uint64_t p = 0;
  while (p < length) {
    if (length - p < kRecordHead) return COS_ERR_IN_DATA_INVALID;
    // This walker parses exactly like apduRecords; only the limit it checks against differs.
    const uint64_t l = static_cast<uint64_t>(image[p + 5]) | (static_cast<uint64_t>(image[p + 6]) << 8);
    if (l > maxPayload || length - p - kRecordHead < l) return COS_ERR_IN_DATA_INVALID;
    out->push_back({p, kRecordHead + l, p + kRecordHead + l});
    p += kRecordHead + l;
  }
  return COS_OK;
}

uint32_t FPLoaderImage::textLines(const uint8_t* image, uint64_t length, uint64_t maxText, std::vector<Piece>* out,
                                  uint64_t* end) {
  if (!out || !end || (!image && length)) return COS_ERR_ARGUMENTBAD;
  out->clear();
  uint64_t p = 0;
  // The walk ends at the first byte that is not 'U', and *end records that spot; an image with no
  // 'U' line gives *end = 0 and no pieces.
  while (p < length && image[p] == 'U') {
    uint64_t lf = p + 1;
    while (lf < length && image[lf] != '\n') ++lf;
    // A 'U' line that runs to the end of the image without a '\n' refuses the whole image.
    if (lf == length) return COS_ERR_ARGUMENTBAD;
    const uint64_t start = p + 1;
    const uint64_t textLength = lf - start;
    if (textLength > maxText) return COS_ERR_IN_DATA_INVALID;
    for (uint64_t i = start; i < lf; ++i) {
      // A '\r' is allowed only as the last byte before the line feed. It stays inside the piece
      // and counts toward maxText.
      if (!isText(image[i]) && !(image[i] == '\r' && i + 1 == lf)) return COS_ERR_IN_DATA_INVALID;
    }
    // The piece starts after the 'U', and next skips past the line feed.
    out->push_back({start, textLength, lf + 1});
    p = lf + 1;
  }
  *end = p;
  return COS_OK;
}

uint32_t FPLoaderImage::hexLines(const uint8_t* text, uint64_t length, uint64_t maxDigits, std::vector<Piece>* out) {
  if (!out || (!text && length)) return COS_ERR_ARGUMENTBAD;
  out->clear();
  uint64_t textEnd = 0;
  while (textEnd < length && text[textEnd] != '\0') ++textEnd;
  uint64_t p = 0;
  while (p < textEnd) {
    uint64_t lf = p;
    while (lf < textEnd && text[lf] != '\n') ++lf;
    // Bytes after the last line feed are dropped without error.
    if (lf == textEnd) break;  // no line feed left
    uint64_t digits = lf - p;
    // Example: for "0A1B\r\n", lf - p is 5; dropping the '\r' leaves 4 digits.
    if (digits && text[lf - 1] == '\r') --digits;
    // An empty line ends the walk with COS_OK; no line after it is looked at.
    if (digits == 0) break;  // an empty line
    // The checks run in order: size first, then parity, then each digit. So an over-long line is
    // BUFFER_TOO_SMALL even if it holds bad digits.
    if (digits > maxDigits) return COS_ERR_BUFFER_TOO_SMALL;
    if (digits % 2 != 0) return COS_ERR_ARGUMENTBAD;
    for (uint64_t i = p; i < p + digits; ++i) {
      if (!isHexDigit(text[i])) return COS_ERR_ARGUMENTBAD;
    }
    out->push_back({p, digits, lf + 1});
    p = lf + 1;
  }
  return COS_OK;
}

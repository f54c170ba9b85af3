/*
 * FPLoaderImage: the firmware-image layouts of the loaders, walked whole
 * before a loader sends its first byte. Pure functions of the bytes.
 *
 * Each walk returns the image's pieces in order (offset of the piece, its
 * length, and the offset where the next piece starts) or refuses the image:
 * no piece list is a partial success. A null image with a nonzero length is
 * ARGUMENTBAD; the other refusals are named per layout. An image of length 0
 * has no pieces.
 */
#ifndef COSAPI_MODULES_FPLOADERIMAGE_H
#define COSAPI_MODULES_FPLOADERIMAGE_H

#include <cstdint>
#include <vector>

class FPLoaderImage {
 public:
  struct Piece {
    uint64_t offset;
    uint64_t length;
    uint64_t next;
  };

  /* Records of one APDU each: CLA INS P1 P2, a byte not read, the data length
   * n (low byte first), n data bytes. A piece is a whole record (7 + n).
   * A record whose head or data runs past the end, or whose n exceeds
   * maxData: IN_DATA_INVALID. */
  static uint32_t apduRecords(const uint8_t* image, uint64_t length, uint64_t maxData, std::vector<Piece>* out);

  /* Module frames: 6 bytes not read, the body length B (big-endian), B body
   * bytes (command byte first), 2 CRC bytes not read. A piece is a whole
   * frame (B + 10). A frame past the end or with B = 0: IN_DATA_INVALID. */
  static uint32_t moduleFrames(const uint8_t* image, uint64_t length, std::vector<Piece>* out);

  /* EE payload records: 5 head bytes, the payload length L (low byte first),
   * L payload bytes. A piece is a whole record (L + 7). A record past the end
   * or with L above maxPayload: IN_DATA_INVALID. */
  static uint32_t eeRecords(const uint8_t* image, uint64_t length, uint64_t maxPayload, std::vector<Piece>* out);

  /* Text lines "U" + text + line feed, up to the first line that does not
   * start with "U" (or the end of the image); *end receives where the lines
   * stop. A piece is the text between the "U" and the line feed. A "U" line
   * without its line feed: ARGUMENTBAD. A text longer than maxText or holding
   * a byte outside printable ASCII (a carriage return right before the line
   * feed excepted): IN_DATA_INVALID. */
  static uint32_t textLines(const uint8_t* image, uint64_t length, uint64_t maxText, std::vector<Piece>* out,
                            uint64_t* end);

  /* Lines of hexadecimal digits, each ended by a line feed with an optional
   * carriage return before it. The text ends at its first NUL or after
   * `length` bytes, whichever comes first; the lines stop at the first empty
   * line (a carriage return alone counts as empty) or the last line feed
   * (text after it is not a line). A piece is a
   * line's digits (offset: the line's start; length: digit count without the
   * carriage return). More than maxDigits digits: BUFFER_TOO_SMALL; an odd
   * count or a byte that is not a hexadecimal digit: ARGUMENTBAD. */
  static uint32_t hexLines(const uint8_t* text, uint64_t length, uint64_t maxDigits, std::vector<Piece>* out);
};

#endif

/*
 * Captured-image archive: 8-bit grey images as BMP files, one per image,
 * named "%010ld_%05zd.log" (time in seconds, running number) or
 * "%010ld_%05zd_%s.log" with the name of a result code, pruned to the newest
 * 1000 files, optionally enciphered with the file key of LocalStorage. Also
 * the two image operations that bring a sensor image to the algorithm's
 * geometry: transposition (rotateBmp) and area-averaging rescale (resaleBmp).
 *
 * Image buffers are width x height bytes, row by row, no padding. A BMP file
 * is a 14-byte file header, a 40-byte information header, a 1024-byte grey
 * palette (entry i = i i i 0) and the rows in buffer order, each padded with
 * zeros to a multiple of 4 bytes; all integers little-endian. Files are
 * written whole (mode 0600, directories 0700). Files of other names in the
 * archive directory are never touched.
 *
 * No locks: two archiving calls in one second on one directory may choose
 * the same running number.
 */
#ifndef LOCALSTORAGE_BMP_H
#define LOCALSTORAGE_BMP_H

#include <cstdint>
#include <ctime>
#include <string>

#include "LocalStorage.h"

/* BMP file header (14 bytes on file). */
struct tagBITMAPFILEHEADER {
  uint16_t bfType;
  uint32_t bfSize;
  uint16_t bfReserved1;
  uint16_t bfReserved2;
  uint32_t bfOffBits;
};

/* BMP information header (40 bytes on file). */
struct tagBITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

class LocalStorage_BMP : public LocalStorage {
public:
  static const char* const FILE_EXT;
  static constexpr size_t kFileHeaderSize = 14;
  static constexpr size_t kInfoHeaderSize = 40;
  static constexpr size_t kPaletteSize = 1024;
  static constexpr unsigned long kPixelOffset = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;
  /* Files kept by pruning. */
  static constexpr size_t kMaxFiles = 1000;

  /* Time source of the file names, seconds since the epoch. */
  using Clock = time_t (*)();

  explicit LocalStorage_BMP(const std::string& dir);
  ~LocalStorage_BMP() override;

  /* Process-wide: the clock of the file names; null restores time(). */
  static void setClock(Clock clock);

  /* A new file name in the archive: the first running number 0 to 9999 not
   * taken in this second. FILE_EXISTS when all are taken; UNKOWN when it
   * cannot be told whether a name is taken (nothing is ever written over an
   * archive file). *len: in the
   * capacity of out, out the size with terminator; a null out only reports
   * the size; BUFFER_TOO_SMALL when out is too small. */
  uint32_t getRecordFilePath(char* out, unsigned long* len) const;
  uint32_t getRecordFilePath(unsigned int code, char* out, unsigned long* len) const;

  /* 0 when the name can be an archive file (at least 20 characters, "log"
   * after the first '.'); ARGUMENTBAD otherwise. */
  static uint32_t validateRecordFileName(const char* name);

  /* Fills the two headers and the 1024-byte palette of a width x height
   * image. ARGUMENTBAD for a null argument or a size whose file would not
   * fit the 32-bit size field. */
  static uint32_t PrepareBmpHeader(unsigned long width, unsigned long height, tagBITMAPFILEHEADER* fh,
                                   tagBITMAPINFOHEADER* ih, unsigned char* palette);
  /* Little-endian forms of the headers. */
  static void serialize(const tagBITMAPFILEHEADER& fh, unsigned char out[kFileHeaderSize]);
  static void serialize(const tagBITMAPINFOHEADER& ih, unsigned char out[kInfoHeaderSize]);

  /* Writes one image file. ARGUMENTBAD for a null argument or a size too
   * large; FILE_NOT_FOUND when the file cannot be created; UNKOWN when
   * writing fails. */
  static uint32_t writeBmpCore(const char* path, unsigned long width, unsigned long height,
                               const unsigned char* image);

  /* Archives one image under a new name (enciphered when encrypt is set),
   * then prunes the archive. Errors of naming, writing and enciphering are
   * returned (a file written before a failure stays). */
  uint32_t writeBmpEx(unsigned long width, unsigned long height, const unsigned char* image,
                      unsigned char encrypt) const;
  uint32_t writeBmpWithRetString(unsigned int code, unsigned long width, unsigned long height,
                                 const unsigned char* image, unsigned char encrypt) const;

  /* Removes the oldest archive files until at most kMaxFiles remain.
   * FILE_NOT_FOUND when the directory does not exist or is no directory;
   * UNKOWN, with nothing removed, when it cannot be listed to its end. */
  uint32_t removeOldFiles() const;

  /* Name of a library code in archive file names ("UNKOWN" for codes
   * without one). */
  static const char* getRetString(unsigned int code);

  /* dst[x * height + y] = src[y * width + x]. ARGUMENTBAD for a null buffer. */
  static uint32_t rotateBmp(unsigned long width, unsigned long height, const unsigned char* src, unsigned char* dst);

  /* Area-averaging rescale in fixed point, 1024 units per source pixel:
   * every destination pixel is the rounded mean of the source pixels its
   * span covers, each weighted by the covered part. A destination height of
   * 0 does nothing; a destination width of 0 skips the horizontal pass.
   * ARGUMENTBAD for a null buffer or a span below one unit
   * (src x 1024 < dst); HOST_MEMORY when no memory. */
  static uint32_t resaleBmp(unsigned long srcWidth, unsigned long srcHeight, const unsigned char* src,
                            unsigned long dstWidth, unsigned long dstHeight, unsigned char* dst);

  /* Archive order: the 16 characters (time and running number) after the
   * last '/' of a, against the same positions of b; true when a is older. */
  static bool compare_file_name(const std::string& a, const std::string& b);

private:
  uint32_t archive(const char* codeName, unsigned long width, unsigned long height, const unsigned char* image,
                   unsigned char encrypt) const;
  uint32_t newFilePath(const char* codeName, char* out, unsigned long* len) const;
};

#endif

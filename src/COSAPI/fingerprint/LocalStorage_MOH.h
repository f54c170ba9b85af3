/*
 * Match-on-host template store: one record file per enrolled finger, named
 * by the finger's index ("%08lu", exactly 8 decimal digits) directly in the
 * store's directory.
 *
 * Record (MOHRecord), little-endian, 292-byte header then the template:
 *   0  u32 type: 2 = the file holds bytes 4 onward enciphered, else plain
 *   4  144 bytes reserved (zero), 148 u32 reserved, 152 64 bytes reserved
 *   216 u32 name length (at most 64), 220 64 name bytes
 *   284 u64 template length L, 292 L template bytes
 * A type-2 file is the u32 2 followed by the SM4-CBC/PKCS#7 encipherment of
 * the record's bytes 4 to 291 + L under the template key (see setKeyFilePath);
 * any other file is the record's 292 + L bytes. A record file shorter than
 * 292 bytes once deciphered, whose L runs past the file or whose name length
 * exceeds 64 is damaged and gives IN_DATA_INVALID; nothing past its data is
 * read. A record file larger than kMaxRecordFileSize is damaged too and is
 * refused (IN_DATA_INVALID) before any of it is read, and so is a record
 * whose template is longer than kMaxTemplateLength; a record file that is
 * a symbolic link is never followed (FILE_NOT_FOUND, as a file that cannot
 * be opened).
 *
 * The store's directory itself must be a directory, not a symbolic link:
 * otherwise every operation on records (read, write, list, remove) is
 * refused with PERMISSION_INVALID and nothing is read or written through
 * it. Only a store that does not exist yet lists as empty (it is made by the
 * next write); one that exists but cannot be opened or listed to its end (no
 * descriptor left, an I/O error) is FILE_NOT_FOUND, never "no records". A
 * store directory that cannot even be examined (its lstat fails with
 * anything but ENOENT) is a failure of this time for every operation: UNKOWN
 * (FILE_NOT_FOUND for a listing, as above), so that a record read through it
 * is never taken for a missing one.
 *
 * Indexes run from 0 to 99,999,999 (larger ones would not give 8-digit names
 * and are refused with ARGUMENTBAD). Record files are written whole through
 * LocalStorage::writeFile: mode 0600, the store directory 0700, the previous
 * record kept intact when a write fails. A write killed before its rename
 * leaves its temporary file (".<record name>.tmp.<pid>.<6 characters>"); the
 * next listing removes such leftovers: those older than ten minutes (a write
 * in flight takes milliseconds; a pid may come again after a restart), and
 * younger ones of another process that no longer runs. Temporaries of the
 * earlier form without a pid (".<record name>.<6 characters>") go once they
 * are older than ten minutes.
 * Only regular files of these names are removed; links and anything else
 * stay. Removing the last record removes the store directory too when
 * nothing else is left in it; anything that is not the store's own (a file
 * system's lost+found, a file of another name, a link, a directory, a fresh
 * temporary of a write that may be in flight) stays, and so does the
 * directory then (named in the log at debug level). A directory that is a
 * mount point stays as well. The next write makes a removed one again.
 *
 * An absent store and an empty one list alike (no records), yet they are
 * not the same: a store is absent after its last record was removed and
 * before the first write, but also while it is moved aside (a restore under
 * way, a mount not there yet) with every record still in it. Which of the
 * two it is, only the caller can tell, from what else it keeps (records of
 * its own that name fingers of this store): checkPresence tells it that the
 * store is absent, and nothing here takes an absent store for more than
 * "no records".
 *
 * No locks: the caller serialises operations on one store.
 */
#ifndef LOCALSTORAGE_MOH_H
#define LOCALSTORAGE_MOH_H

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI_Records.h"
#include "CommUtil_Wipe.h"
#include "LocalStorage.h"
#include "MOHAlgorithm.h"

/* One enrolled finger: exactly the plain file image (292 + L bytes), whose
 * memory is wiped whenever it is given back (the template is deciphered). */
class MOHRecord {
public:
  static constexpr size_t kHeaderSize = 292;
  static constexpr size_t kNameLengthOffset = 216;
  static constexpr size_t kNameOffset = 220;
  static constexpr size_t kNameMax = 64;
  static constexpr size_t kTemplateLengthOffset = 284;
  static constexpr uint32_t kTypeEnciphered = 2;

  uint32_t type() const;
  void setType(uint32_t type);
  /* Name length as stored (at most kNameMax in any record this store gives). */
  uint32_t nameLength() const;
  const unsigned char* name() const;
  /* ARGUMENTBAD for a null name with a length, or a length above kNameMax. */
  uint32_t setName(const unsigned char* name, size_t length);
  uint64_t templateLength() const;
  const unsigned char* templateData() const;
  /* The whole plain image, header and template. */
  const WipedVector& bytes() const { return m_bytes; }

private:
  friend class LocalStorage_MOH;
  WipedVector m_bytes;
};

class LocalStorage_MOH : public LocalStorage {
public:
  /* Key file used when no other is set (format and rules: StoreKeyFile). */
  static constexpr const char* kDefaultKeyFile = "/etc/korvane/ko210/templatestore.key";
  /* Largest index a record file name can carry. */
  static constexpr unsigned long kMaxIndex = 99999999ul;
  /* Largest template a record holds: the largest the algorithm hands out
   * (286,725 bytes; the templates it gives are some 12-15 KB). Records with
   * a longer one are neither written (ARGUMENTBAD) nor read. */
  static constexpr uint64_t kMaxTemplateLength = MOHAlgorithm::kMaxTemplateLength;
  /* Largest record file: the type-2 file of a record with the largest
   * template, 4 + the 288 + L bytes after the type padded to the next whole
   * 16-byte block (PKCS#7 pads at least one byte): 287,028 bytes. The plain
   * file of the same record, 292 + L bytes, is smaller. Larger files are
   * refused unread as damaged. */
  static constexpr uint64_t kMaxRecordFileSize =
      4 + 16 * ((MOHRecord::kHeaderSize - 4 + kMaxTemplateLength) / 16 + 1);
  static_assert(kMaxRecordFileSize >= MOHRecord::kHeaderSize + kMaxTemplateLength);

  /* Built-in template key and IV, used when the key file does not exist. */
  static const unsigned char m_cryptKey[16];
  static const unsigned char m_iv[16];

  explicit LocalStorage_MOH(const std::string& dir);
  ~LocalStorage_MOH() override;

  /* Process-wide setting: the key file of the type-2 record files. Null or
   * "" restores kDefaultKeyFile. Record reads and writes of type 2 fail with
   * PERMISSION_INVALID or IN_DATA_INVALID while the file is refused. */
  static uint32_t setKeyFilePath(const char* path);
  static std::string getKeyFilePath();
  /* 0 when the key of the type-2 record files can be had (the key file, or
   * the built-in key without one); else the key setting's code. */
  static uint32_t checkKeyFile();

  /* New type-2 record with zero reserved fields and name and the template
   * copied. ARGUMENTBAD for a null template or output, HOST_MEMORY. */
  static uint32_t initMOHRecord(const unsigned char* tpl, unsigned long len, MOHRecord** out);
  /* New record with the first 288 bytes (type, reserved fields, name) of old
   * and the new template. ARGUMENTBAD for a null argument, HOST_MEMORY. */
  static uint32_t copyMOHRecord(const MOHRecord* old, const unsigned char* tpl, unsigned long len, MOHRecord** out);
  /* Releases a record; null is allowed. Returns 0. */
  static uint32_t freeMOHRecord(MOHRecord* rec);

  /* Root directory followed by the index. *len: in the capacity of out, out
   * the path's size with its terminator; a null out only reports the size.
   * BUFFER_TOO_SMALL (with *len unchanged) when out is too small;
   * ARGUMENTBAD for a null len or an index above kMaxIndex. */
  uint32_t getRecordFilePath(unsigned long index, char* out, unsigned long* len) const;
  /* The same for an index record (kind 1); ARGUMENTBAD for any other. */
  uint32_t getRecordFilePath(const _COSAPI_FPRecord* rec, char* out, unsigned long* len) const;
  /* 0 for exactly 8 characters '0' to '9'; ARGUMENTBAD for null; else
   * IN_DATA_INVALID. */
  static uint32_t checkRecordFileName(const char* name);

  /* Reads one record file into a new record (free with freeMOHRecord).
   * ARGUMENTBAD for a null argument; FILE_NOT_FOUND when the file does not
   * exist, is a symbolic link (not followed) or is no regular file;
   * IN_DATA_INVALID when it is damaged (larger than kMaxRecordFileSize:
   * nothing of it is read); UNKOWN when it exists but cannot be opened or
   * read whole this time (no descriptor left, an I/O error, a file that
   * shrank meanwhile), and in the index and record forms when the store
   * directory cannot be examined; the converted cipher code when a type-2
   * body does not decipher. */
  static uint32_t readRecord(const char* path, MOHRecord** out);
  uint32_t readRecord(const _COSAPI_FPRecord* rec, MOHRecord** out) const;
  uint32_t readRecord(unsigned long index, MOHRecord** out) const;

  /* Creates or replaces one record file (type 2 enciphered, else plain).
   * The index and record forms create the store directory first.
   * ARGUMENTBAD for a null argument or a template longer than
   * kMaxTemplateLength; FILE_NOT_FOUND when the file cannot be
   * created; UNKOWN when writing fails (the old file stays) or the store
   * directory cannot be examined; the key setting's or the converted cipher
   * code, with nothing written. A store the file system refuses (read-only,
   * access denied) is FILE_NOT_FOUND as well: the log names the cause
   * (LocalStorage::writeFile, mkdirs). */
  static uint32_t writeRecord(const char* path, const MOHRecord* rec);
  uint32_t writeRecord(const _COSAPI_FPRecord* rec, const MOHRecord* r) const;
  uint32_t writeRecord(unsigned long index, const MOHRecord* r) const;

  /* Lists the stored fingers, sorted by index. *count: in the capacity of
   * items, out the number of records. A null items only counts; a missing
   * directory gives 0 records, one that cannot be opened or listed to its
   * end FILE_NOT_FOUND (logged). BUFFER_TOO_SMALL with the number in *count
   * when the capacity is short.
   * An item the caller preset to kind 2 receives the record's name: its
   * length is the capacity of its data buffer on entry and the name length
   * on return (BUFFER_TOO_SMALL when no buffer is given or the name does not
   * fit); any other item becomes an index record. A record that cannot be
   * read for a kind-2 item ends the listing with its code, *count unchanged.
   * Every listing first removes the leftover temporary files of killed
   * writes (see above); a failed removal is logged and does not stop it. */
  uint32_t getRecordList(_COSAPI_FPRecord* items, unsigned long* count) const;

  /* Removes one finger's record file (index record required, else
   * ARGUMENTBAD); a missing file is no error, a failed removal (or a store
   * directory that cannot be examined) is UNKOWN.
   * When no record is left, the store directory goes too if nothing else
   * is in it (see above); nothing that is not the store's is removed, and
   * nothing at all when the records left cannot be counted. Returns the
   * result of counting the records left. */
  uint32_t removeRecord(const _COSAPI_FPRecord* rec) const;

  /* Whether the store's directory is there: *present true for a directory,
   * false when nothing is in its place (getRecordList answers no records
   * then, see above). PERMISSION_INVALID for a symbolic link or anything
   * else in its place, UNKOWN when it cannot be examined this time (as for
   * every other operation); *present is false with either. ARGUMENTBAD for
   * a null present. Nothing is made or removed. */
  uint32_t checkPresence(bool* present) const;

  /* qsort order of listed index records: ascending by value. */
  static int compare_index(const void* a, const void* b);

private:
  /* 0 when the store's directory is a directory or does not exist;
   * PERMISSION_INVALID when it is a symbolic link or something else;
   * UNKOWN when it cannot be examined this time (an I/O error, no search
   * permission on the way): as a record file that cannot be read this time,
   * never as one that is missing. */
  uint32_t checkRoot() const;
  /* checkRoot, and in *present whether the directory exists. */
  uint32_t rootState(bool* present) const;
  /* Removes the store's directory, which holds no record, when nothing at
   * all is left in it (rmdir); anything there is logged and stays. */
  void removeEmptyStore() const;
};

#endif

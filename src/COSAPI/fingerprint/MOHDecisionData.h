/*
 * The fingerprint algorithm's decision-data file of a match-on-host sensor:
 * exactly 64 bytes, stored as the algorithm gives them, in the file
 * "dec_data.bin" of the sensor's decision-data directory under the
 * algorithm root of MOHStorePaths.
 *
 * Buffers handed out are 64 bytes made with new[]; free_data releases them.
 * The file is written whole through LocalStorage::writeFile (mode 0600,
 * directories 0700; a failed write keeps the previous file).
 */
#ifndef MOHDECISIONDATA_H
#define MOHDECISIONDATA_H

#include <cstdint>
#include <string>

class MOHDecisionData {
public:
  static constexpr unsigned long kSize = 64;
  static constexpr const char* kFileName = "dec_data.bin";

  /* "%s/%s/" of the algorithm root and the sensor name
   * ("/etc/kofingeralg//ZI528/" without a prefix). Returns 0. */
  static uint32_t sensorDirectory(const std::string& sensorName, std::string& dir);
  /* The built-in VU520 set-up's directory, "%s/kofingeralg/%s/" of the
   * algorithm root and "./VU520/". Returns 0. */
  static uint32_t vu520Directory(std::string& dir);

  /* Loads dir's file into a new 64-byte buffer, *len = 64. A missing file
   * gives 64 zero bytes and 0; a file of another size IN_DATA_INVALID; other
   * read errors are returned (a file that exists but cannot be read this
   * time is UNKOWN, never taken for missing: the learning it holds would be
   * overwritten by the next enrolment). On failure *data is null.
   * ARGUMENTBAD for a null argument. */
  static uint32_t read_decision_data(const std::string& dir, unsigned char** data, unsigned long* len);
  /* Creates dir (its error is returned) and replaces the file with the
   * buffer. */
  static uint32_t write_decision_data(const std::string& dir, const unsigned char* data, unsigned long len);
  /* Releases a buffer and nulls the pointer; ARGUMENTBAD for a null
   * argument. */
  static uint32_t free_data(unsigned char** data);
};

#endif

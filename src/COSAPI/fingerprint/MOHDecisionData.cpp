/*
 * Reads and writes the algorithm's fixed-size decision data file, kFileName, in a directory under
 * the algorithm root. A missing file reads as kSize zero bytes, so a first session starts from
 * blank data; any other size gives IN_DATA_INVALID. Buffers handed out are released with
 * free_data.
 */
#include "MOHDecisionData.h"

#include <new>

#include "COSCommon.h"
#include "LocalStorage.h"
#include "MOHStorePaths.h"

uint32_t MOHDecisionData::sensorDirectory(const std::string& sensorName, std::string& dir) {
  dir = MOHStorePaths::algorithmRoot() + "/" + sensorName + "/";  // "%s/%s/"
  return COS_OK;
}

uint32_t MOHDecisionData::vu520Directory(std::string& dir) {
  dir = MOHStorePaths::algorithmRoot() + "/kofingeralg/" + "./VU520/" + "/";  // "%s/kofingeralg/%s/"
  return COS_OK;
}

uint32_t MOHDecisionData::read_decision_data(const std::string& dir, unsigned char** data, unsigned long* len) {
  if (data == nullptr || len == nullptr) return COS_ERR_ARGUMENTBAD;
  *data = nullptr;
  const std::string path = dir + kFileName;
  unsigned long size = 0;
  // A null buffer asks only for the size, so a file of the wrong length is refused before anything
  // is allocated.
  uint32_t rc = LocalStorage::readFile(path.c_str(), nullptr, &size);
  if (rc == COS_ERR_FILE_NOT_FOUND) {
    *data = new (std::nothrow) unsigned char[kSize]();
    if (*data == nullptr) return COS_ERR_HOST_MEMORY;
    *len = kSize;
    return COS_OK;
  }
  if (rc != COS_OK) return rc;
  if (size != kSize) return COS_ERR_IN_DATA_INVALID;
  unsigned char* buffer = new (std::nothrow) unsigned char[kSize]();
  if (buffer == nullptr) return COS_ERR_HOST_MEMORY;
  size = kSize;
  rc = LocalStorage::readFile(path.c_str(), buffer, &size);
  if (rc == COS_OK && size != kSize) rc = COS_ERR_IN_DATA_INVALID;
  if (rc == COS_ERR_BUFFER_TOO_SMALL) rc = COS_ERR_IN_DATA_INVALID; /* grew while being read */
  if (rc != COS_OK) {
    delete[] buffer;
    return rc;
  }
  *data = buffer;
  *len = kSize;
  return COS_OK;
}

uint32_t MOHDecisionData::write_decision_data(const std::string& dir, const unsigned char* data, unsigned long len) {
  if (data == nullptr && len != 0) return COS_ERR_ARGUMENTBAD;
  // The directory may not exist before the first write; if mkdirs fails, its code is returned and
  // no file is written.
  uint32_t rc = LocalStorage::mkdirs(dir.c_str());
  if (rc != COS_OK) return rc;
  const std::string path = dir + kFileName;
  return LocalStorage::writeFile(path.c_str(), data, len);
}

uint32_t MOHDecisionData::free_data(unsigned char** data) {
  if (data == nullptr) return COS_ERR_ARGUMENTBAD;
  // Clearing the pointer makes a second free_data on the same variable delete null, which does
  // nothing.
  delete[] *data;
  *data = nullptr;
  return COS_OK;
}

/*
 * Holds an owned copy of a caller's APDU and wipes it before each replacement and at destruction;
 * serialize hands it out by a size query followed by a copy.
 */
#include "CmdSet_UKeyBin.h"

#include <cstring>

#include <openssl/crypto.h>

#include "COSCommon.h"

namespace {

void wipe(std::vector<uint8_t>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
}

}  // namespace

CmdSet_UKeyBin::~CmdSet_UKeyBin() {
  wipe(m_apdu);
}

uint32_t CmdSet_UKeyBin::compose(const uint8_t* apdu, uint64_t length) {
  if (apdu == nullptr && length != 0) {
    return COS_ERR_ARGUMENTBAD;
  }
  // The old APDU is wiped first, so its bytes are cleared even when assign reallocates and frees
  // the old storage.
  wipe(m_apdu);
  if (length == 0) {
    m_apdu.clear();
  } else {
    m_apdu.assign(apdu, apdu + length);
  }
  return COS_OK;
}

uint32_t CmdSet_UKeyBin::serialize(uint8_t* out, uint64_t* length) const {
  if (length == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  const uint64_t total = m_apdu.size();
  // A null out is the size query: call once to learn the length, then again with a buffer at least
  // that large.
  if (out == nullptr) {
    *length = total;
    return COS_OK;
  }
  if (*length < total) {
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  if (total != 0) {
    std::memcpy(out, m_apdu.data(), total);
  }
  *length = total;
  return COS_OK;
}

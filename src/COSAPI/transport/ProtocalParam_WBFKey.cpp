/*
 * Builds the WBF key link's frame parameters: the constructor gives the request and reply magics
 * separate heap copies of the same five bytes, and the destructor frees both.
 */
#include "ProtocalParam_WBFKey.h"

#include <cstring>
#include <new>

namespace {
constexpr uint8_t kMagic[ProtocalParam_WBFKey::kMagicLength] = {'K', 'R', 'V', 'N', 0xC0};

uint8_t* newMagic(uint64_t* length) {
  // nothrow: on failure this returns null and leaves *length untouched, so it keeps its default 0.
  auto* m = new (std::nothrow) uint8_t[sizeof kMagic];
  if (m) {
    std::memcpy(m, kMagic, sizeof kMagic);
    *length = sizeof kMagic;
  }
  return m;
}
}  // namespace

ProtocalParam_WBFKey::ProtocalParam_WBFKey() {
  m_requestMagic = newMagic(&m_requestMagicLen);
  m_replyMagic = newMagic(&m_replyMagicLen);
}

ProtocalParam_WBFKey::~ProtocalParam_WBFKey() {
  delete[] m_requestMagic;
  delete[] m_replyMagic;
}

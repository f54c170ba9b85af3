/*
 * ProtocalParam_WBFKey: frame parameters of the WBF key link, built by the
 * API object for each call. Both magics open with the maker's tag "KRVN"
 * followed by C0; a request is sent behind the request magic and a reply must
 * begin with the reply magic.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_WBFKEY_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_WBFKEY_H

#include <cstdint>

#include "ProtocalParam.h"

class ProtocalParam_WBFKey : public ProtocalParam {
 public:
  static constexpr uint64_t kMagicLength = 5;

  /* Allocates both magics (5 bytes each) and fills them with 4B 52 56 4E C0.
   * When an allocation fails the magic stays null with length 0, which every
   * treatment that needs it refuses. */
  ProtocalParam_WBFKey();
  ~ProtocalParam_WBFKey() override;
  ProtocalParam_WBFKey(const ProtocalParam_WBFKey&) = delete;
  ProtocalParam_WBFKey& operator=(const ProtocalParam_WBFKey&) = delete;

  uint8_t* m_requestMagic = nullptr;
  uint64_t m_requestMagicLen = 0;
  uint8_t* m_replyMagic = nullptr;
  uint64_t m_replyMagicLen = 0;
};

#endif

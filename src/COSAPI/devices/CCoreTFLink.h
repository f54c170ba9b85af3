/*
 * CCoreTFLink: the APDU exchange the TF-card secure element's API objects
 * share. One call sends one extended APDU of class 80 (CmdSet_UKeyEx, empty
 * ProtocalParam_CCore, the transport's session record in force, which the TF
 * framing does not read) and maps the status word with RecvParser_SKF; a
 * nonzero code ends the operation. On success the reply data (the bytes
 * before the status word) is in *replyData when it is given.
 *
 * The link holds the transport (not owned) and the reply parser (owned); an
 * API object is made with one and checks it through transport() and parser().
 */
#ifndef COSAPI_DEVICES_CCORETFLINK_H
#define COSAPI_DEVICES_CCORETFLINK_H

#include <cstdint>
#include <vector>

class BaseAPIEx_CCore;
class RecvParser_SKF;

class CCoreTFLink {
 public:
  static constexpr uint8_t kCla = 0x80;

  explicit CCoreTFLink(BaseAPIEx_CCore* transport);
  ~CCoreTFLink();
  CCoreTFLink(const CCoreTFLink&) = delete;
  CCoreTFLink& operator=(const CCoreTFLink&) = delete;

  BaseAPIEx_CCore* transport() const { return m_transport; }
  const RecvParser_SKF* parser() const { return m_parser; }

  uint32_t exchange(void* handle, const void* context, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data,
                    uint64_t length, std::vector<uint8_t>* replyData = nullptr) const;

 private:
  BaseAPIEx_CCore* m_transport;
  RecvParser_SKF* m_parser;
};

#endif

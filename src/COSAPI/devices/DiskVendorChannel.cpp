/*
 * Builds the vendor command blocks and sends them through the sector-disk transport in three
 * forms: command-set exchanges, raw transfers marked with m_raw and a CDB, and separate send and
 * receive halves. A raw write carries exactly one block, and rawRead states the reply length it
 * expects. command and splitReceive convert the reply's command and status into a COS code, while
 * the raw transfers and splitSend return the transport's result as it is.
 */
#include "DiskVendorChannel.h"

#include <algorithm>
#include <cstring>

#include "BaseAPIEx_SectorDisk.h"
#include "CmdSet_Marrow.h"
#include "COSCommon.h"
#include "CommUtil_Wipe.h"
#include "ProtocalParam_Plover.h"
#include "RecvParser_Marrow.h"

namespace DiskCdb {

namespace {
// The sector goes in bytes 3..6 and the count in bytes 7..10, least significant byte first; byte 2
// stays 00.
Cdb withRange(uint8_t op, uint8_t sub, uint32_t sector, uint32_t count) {
  Cdb cdb{op, sub, 0x00};
  for (int i = 0; i < 4; ++i) {
    cdb[3 + i] = static_cast<uint8_t>(sector >> (8 * i));
    cdb[7 + i] = static_cast<uint8_t>(count >> (8 * i));
  }
  return cdb;
}
}  // namespace

// The key index goes in byte 3, after the 3B 07 01 prefix.
Cdb externalAuth(uint8_t keyIndex) { return Cdb{0x3B, 0x07, 0x01, keyIndex}; }

// The selector goes in byte 6, with 01 in byte 8 and 4F in byte 14; every other byte is zero.
Cdb readLockState(uint8_t selector) {
  Cdb cdb{0x3C, 0x04, 0x05, 0x00, 0x00, 0x00, selector, 0x00, 0x01};
  cdb[14] = 0x4F;
  return cdb;
}

Cdb writeIso(uint32_t sector, uint32_t count) { return withRange(0x3B, 0x05, sector, count); }
Cdb readIso(uint32_t sector, uint32_t count) { return withRange(0x3C, 0x02, sector, count); }

}  // namespace DiskCdb

namespace {

constexpr uint8_t kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};

ProtocalParam_Plover rawParams(const DiskCdb::Cdb& cdb) {
  ProtocalParam_Plover p;
  // m_raw marks the exchange as a raw CDB transfer; command, splitSend and splitReceive leave it
  // unset.
  p.m_raw = 1;
  p.m_cdb = cdb.data();
  p.m_cdbLen = cdb.size();
  return p;
}

}  // namespace

// Returns null when there is no transport, and callers pass that on as no crypt record.
const CmdCryptParam* DiskVendorChannel::own() const { return m_transport ? &m_transport->cryptParam() : nullptr; }

uint32_t DiskVendorChannel::command(void* handle, const void* context, const CmdCryptParam* crypt, uint8_t code,
                                    const uint8_t* data, uint64_t length, CmdSet_Marrow& reply) const {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  CmdSet_Marrow request;
  // A zero length sends no data pointer, whatever data was given.
  uint32_t rc = request.compose(code, length ? data : nullptr, length);
  if (rc != COS_OK) return rc;
  // The reply is reset before the exchange, and a reset failure ends the call with nothing sent.
  if ((rc = reply.resetInData()) != COS_OK) return rc;
  ProtocalParam_Plover params;
  CmdControlParam control;
  control.m_keepPolling = 1;
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), crypt, &control, &params,
                                &request, &reply);
  if (rc != COS_OK) return rc;
  // A successful transport call is not enough on its own: the reply's command and status decide
  // the result.
  return RecvParser_Marrow::receiveData2COSRet(reply.m_command, reply.m_status);
}

uint32_t DiskVendorChannel::rawWrite(void* handle, const void* context, const CmdCryptParam* crypt,
                                     const DiskCdb::Cdb& cdb, const uint8_t* block, uint64_t length) const {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  // A null block with length 0 is allowed and sends a block holding only the buffer's initial
  // contents.
  if (block == nullptr && length != 0) return COS_ERR_ARGUMENTBAD;
  WipedArray<kBlockLength> padded;  // blocks carry PINs and keys
  // Input beyond kBlockLength is cut off, so the request always carries exactly one block.
  if (length != 0) std::memcpy(padded.bytes.data(), block, std::min<uint64_t>(length, kBlockLength));
  CmdSet_Marrow request;
  uint32_t rc = request.compose(0x00, padded.bytes.data(), padded.bytes.size());
  if (rc != COS_OK) return rc;
  ProtocalParam_Plover params = rawParams(cdb);
  return m_transport->sendOutput(handle, static_cast<const _cosDeviceContext*>(context), crypt, nullptr, &params,
                                 &request);
}

uint32_t DiskVendorChannel::writeSectors(void* handle, const void* context, const DiskCdb::Cdb& cdb,
                                         const uint8_t* data, uint64_t length) const {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  // Unlike rawWrite, the data is sent at its own length without padding, and always without a
  // crypt record.
  if (data == nullptr || length == 0) return COS_ERR_ARGUMENTBAD;
  CmdSet_Marrow request;
  uint32_t rc = request.compose(0x00, data, length);
  if (rc != COS_OK) return rc;
  ProtocalParam_Plover params = rawParams(cdb);
  return m_transport->sendOutput(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                                 &request);
}

uint32_t DiskVendorChannel::rawRead(void* handle, const void* context, const CmdCryptParam* crypt,
                                    const DiskCdb::Cdb& cdb, CmdSet_Marrow& reply, uint64_t length) const {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  // The expected reply length must be nonzero and fit the reply buffer; it goes to the transport
  // with m_replyLengthGiven set.
  if (length == 0 || length > CmdSet::kReplyBufferSize) return COS_ERR_ARGUMENTBAD;
  uint32_t rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  ProtocalParam_Plover params = rawParams(cdb);
  params.m_replyLengthGiven = 1;
  params.m_replyLength = length;
  return m_transport->sendInput(handle, static_cast<const _cosDeviceContext*>(context), crypt, nullptr, &params,
                                &reply);
}

uint32_t DiskVendorChannel::splitSend(void* handle, const void* context, const CmdCryptParam* crypt,
                                      const DiskCdb::Cdb& writeCdb, uint8_t code, const uint8_t* data,
                                      uint64_t length) const {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  CmdSet_Marrow request;
  uint32_t rc = request.compose(code, length ? data : nullptr, length);
  if (rc != COS_OK) return rc;
  ProtocalParam_Plover params;
  // The split halves set the CDB without m_raw, and the request carries the command code.
  params.m_cdb = writeCdb.data();
  params.m_cdbLen = writeCdb.size();
  return m_transport->sendOutput(handle, static_cast<const _cosDeviceContext*>(context), crypt, nullptr, &params,
                                 &request);
}

uint32_t DiskVendorChannel::splitReceive(void* handle, const void* context, const CmdCryptParam* crypt,
                                         const DiskCdb::Cdb& readCdb, CmdSet_Marrow& reply) const {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  uint32_t rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  ProtocalParam_Plover params;
  params.m_cdb = readCdb.data();
  params.m_cdbLen = readCdb.size();
  CmdControlParam control;
  // Polling is switched off here, whereas command sets it on.
  control.m_keepPolling = 0;
  rc = m_transport->sendInput(handle, static_cast<const _cosDeviceContext*>(context), crypt, &control, &params,
                              &reply);
  if (rc != COS_OK) return rc;
  return RecvParser_Marrow::receiveData2COSRet(reply.m_command, reply.m_status);
}

std::array<uint8_t, DiskVendorChannel::kBlockLength> DiskVendorChannel::trailerBlock(const uint8_t* head,
                                                                                    uint64_t length) {
  std::array<uint8_t, kBlockLength> block{};
  // The head is cut at kTrailerOffset so it never overwrites the trailer; the array starts zeroed,
  // so any gap before the trailer is zero.
  if (head != nullptr && length != 0) std::memcpy(block.data(), head, std::min<uint64_t>(length, kTrailerOffset));
  std::memcpy(block.data() + kTrailerOffset, kTrailer, sizeof kTrailer);
  return block;
}

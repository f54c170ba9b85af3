/*
 * Sends index records to a Tevrak device and reads its quantum-key usage through the device's
 * transport. writeIndexFile splits each fixed-size record into the three parts in kParts and sends
 * them in order, using one tag and one custom protocol parameter for the whole call and stopping
 * at the first failure. getQuantumKeyUsage sends one APDU, maps its status through the owned
 * RecvParser_SKF and packs four reply bytes into a 32-bit value. ready() requires both a transport
 * and a parser before either call proceeds.
 */
#include "TestAPI_7315Tevrak.h"

#include <new>
#include <vector>

#include "BaseAPIEx_7315Tevrak.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_UKeyEx.h"
#include "COSCommon.h"
#include "ProtocalParam_7315TevrakCustom.h"
#include "RecvParser_SKF.h"
#include "Tevrak7315Tag.h"

namespace {

/* The three frames of one record: where its bytes start, how many, and the
 * header's part number and length mark. */
struct Part {
  uint64_t offset;
  uint64_t length;
  uint8_t number;
  uint8_t mark;
};
// The three lengths add up to kRecordSize: 3072 + 3072 + 2050 = 8194.
constexpr Part kParts[] = {{0, 3072, 0, 0x0C}, {3072, 3072, 1, 0x0C}, {6144, 2050, 2, 0x08}};

}  // namespace

TestAPI_7315Tevrak::TestAPI_7315Tevrak(BaseAPIEx_7315Tevrak* transport)
    : m_transport(transport), m_token(new (std::nothrow) RecvParser_SKF) {}

TestAPI_7315Tevrak::~TestAPI_7315Tevrak() { delete m_token; }

uint32_t TestAPI_7315Tevrak::ready() const {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!m_token) return COS_ERR_RECVPARSER_INVALID;
  return COS_OK;
}

uint32_t TestAPI_7315Tevrak::writeIndexFile(void* handle, const void* context, uint8_t bank, uint16_t count,
                                            uint8_t* records) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (!records || (bank & 0x80)) return COS_ERR_ARGUMENTBAD;
  if (count == 0) return COS_OK;
  uint16_t tag = 0;
  if ((rc = Tevrak7315Tag::draw(&tag)) != COS_OK) return rc;
  const ProtocalParam_7315TevrakCustom params(tag, 1, kIndexCommandWord);
  const auto* ctx = static_cast<const _cosDeviceContext*>(context);
  std::vector<uint8_t> frame;
  for (uint32_t k = 0; k < count; ++k) {
    // The record number is truncated to 16 bits: bank 2, count 10 and k 3 give 23, sent as 00 17.
    const uint16_t number = static_cast<uint16_t>(bank * count + k);
    const uint8_t* record = records + k * kRecordSize;
    for (const Part& part : kParts) {
      // assign rebuilds the 5-byte header for each frame while reusing the vector's storage.
      frame.assign({static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number), part.number, part.mark, 0x00});
      frame.insert(frame.end(), record + part.offset, record + part.offset + part.length);
      CmdSet_BinStream request, reply;
      if ((rc = request.compose(frame.data(), frame.size())) != COS_OK) return rc;
      if ((rc = reply.resetInData()) != COS_OK) return rc;
      // Only the transport's return code is checked for each frame; no reply status is mapped
      // here.
      if ((rc = m_transport->sendCommand(handle, ctx, nullptr, nullptr, &params, &request, &reply)) != COS_OK) {
        return rc;
      }
    }
  }
  return COS_OK;
}

uint32_t TestAPI_7315Tevrak::getQuantumKeyUsage(void* handle, const void* context, uint8_t selector,
                                                uint32_t* usage) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (!usage) return COS_ERR_ARGUMENTBAD;
  uint16_t tag = 0;
  if ((rc = Tevrak7315Tag::draw(&tag)) != COS_OK) return rc;
  const ProtocalParam_7315Tevrak params(tag, 1, kApduCommandWord);
  CmdSet_UKeyEx request, reply;
  if ((rc = request.compose(0x80, 0xEB, 0x00, 0x00, &selector, 1)) != COS_OK) return rc;
  if ((rc = reply.resetInData()) != COS_OK) return rc;
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                                &request, &reply);
  if (rc != COS_OK) return rc;
  if ((rc = m_token->receiveData2COSRet(reply.m_status)) != COS_OK) return rc;
  if (reply.m_length < 8) return COS_ERR_RECEIVE_DATA_INVALID;
  // Bytes 0, 4, 5 and 6 are not used: b7 01, b1 12, b2 34 and b3 56 give 0x01123456.
  const uint8_t* b = reply.m_inData;
  *usage = (static_cast<uint32_t>(b[7]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
  return COS_OK;
}

/*
 * Updates a block loader through class-00 APDUs (CmdSet_UKeyEx) over the WBF key link. Every
 * exchange goes through apdu(), which returns the link's code, or else the status word mapped by
 * RecvParser_SKF. simple() builds the APDUs that carry no data. getDeviceInfo reads the serial
 * number and the version with one APDU each. updateCOS hands over to updateFPModuleCOS, which
 * opens the update, sends fixed-size blocks each with an additive checksum, then closes and
 * finishes. apdu uses the parser without checking it, so its callers check the parser first.
 */
#include "DevAPI_WBFFPLoader2.h"

#include <cstring>
#include <new>
#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_UKeyEx.h"
#include "COSCommon.h"
#include "FPLoaderConstants.h"
#include "FPLoaderProgress.h"
#include "RecvParser_SKF.h"
#include "WBFLoaderLink.h"

namespace {

constexpr uint32_t kInfoSerial = COSAPI_DEVINFO_SN;
constexpr uint32_t kInfoVersion = COSAPI_DEVINFO_VERSION;
// Only this many reply bytes go into the serial-number field; the rest of the field stays zero.
constexpr uint64_t kSerialBytes = 9;

}  // namespace

DevAPI_WBFFPLoader2::DevAPI_WBFFPLoader2(BaseAPIEx_WBFKey* transport)
    : m_transport(transport), m_parser(new (std::nothrow) RecvParser_SKF) {}

DevAPI_WBFFPLoader2::~DevAPI_WBFFPLoader2() { delete m_parser; }

uint32_t DevAPI_WBFFPLoader2::calc_add_sum(const uint8_t* data, uint64_t length, uint16_t* sum) {
  if (!data || !sum) return COS_ERR_ARGUMENTBAD;
  uint32_t total = 0;
  // total can wrap past 32 bits on very long input, but that leaves its low 16 bits unchanged, so
  // the result is always the sum modulo 65536.
  for (uint64_t i = 0; i < length; ++i) total += data[i];
  *sum = static_cast<uint16_t>(total & 0xFFFF);
  return COS_OK;
}

uint32_t DevAPI_WBFFPLoader2::apdu(void* handle, const void* context, const CmdSet_UKeyEx& request,
                                   CmdSet_UKeyEx& reply) {
  uint32_t rc = WBFLoaderLink::exchange(m_transport, handle, context, request, reply);
  if (rc != COS_OK) return rc;
  // A link failure is returned first; only a delivered reply has its status word mapped.
  return m_parser->receiveData2COSRet(reply.m_status);
}

uint32_t DevAPI_WBFFPLoader2::simple(void* handle, const void* context, uint8_t ins, uint8_t p1,
                                     CmdSet_UKeyEx& reply) {
  CmdSet_UKeyEx request;
  // No data and P2 of 0, so only INS and P1 vary between these APDUs.
  request.compose(kWbfLoaderClass, ins, p1, 0x00, static_cast<uint64_t>(0));
  return apdu(handle, context, request, reply);
}

uint32_t DevAPI_WBFFPLoader2::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = kInfoSerial | kInfoVersion;
  return COS_OK;
}

uint32_t DevAPI_WBFFPLoader2::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                            _COSAPI_DevInfo* info) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!info) return COS_ERR_ARGUMENTBAD;
  // Mask 0 passes this check and skips both blocks below, returning COS_OK with nothing sent.
  if (mask & ~(kInfoSerial | kInfoVersion)) return COS_ERR_NOT_SUPPORTED;
  uint32_t rc;
  if (mask & kInfoSerial) {
    CmdSet_UKeyEx reply;
    // The serial number is read before the version. If the version APDU then fails, the serial
    // number already written to info stays there.
    if ((rc = simple(handle, context, kWbfLoaderInsSerial, 0x00, reply)) != COS_OK) return rc;
    if (reply.m_length < kSerialBytes) return COS_ERR_RECEIVE_DATA_INVALID;
    // The field is cleared first so that the bytes after the 9 copied are zero.
    std::memset(info->serialNumber, 0, sizeof info->serialNumber);
    std::memcpy(info->serialNumber, reply.m_inData, kSerialBytes);
  }
  if (mask & kInfoVersion) {
    CmdSet_UKeyEx reply;
    if ((rc = simple(handle, context, kWbfLoaderInsVersion, 0x00, reply)) != COS_OK) return rc;
    // The reply must hold the whole version field; any extra bytes are ignored.
    if (reply.m_length < sizeof info->version) return COS_ERR_RECEIVE_DATA_INVALID;
    std::memcpy(info->version, reply.m_inData, sizeof info->version);
  }
  return COS_OK;
}

uint32_t DevAPI_WBFFPLoader2::updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                                        _COSAPI_ProgressCallback progress, void* user, int32_t version) {
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return updateFPModuleCOS(handle, context, image, length, progress, user);
}

uint32_t DevAPI_WBFFPLoader2::updateFPModuleCOS(void* handle, const void* context, const uint8_t* image,
                                                uint64_t length, _COSAPI_ProgressCallback progress, void* user) {
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  // A null image is accepted only with length 0. In that case the begin, end and finish APDUs go
  // out with no block between them, and only progress 100 is reported.
  if (!image && length) return COS_ERR_ARGUMENTBAD;

  CmdSet_UKeyEx reply;
  // This is the begin APDU; its reply object is reused for every later exchange.
  uint32_t rc = simple(handle, context, kWbfLoaderInsUpdate, kWbfLoaderP1Begin, reply);
  if (rc != COS_OK) return rc;

  // The two spare bytes after the block hold the checksum.
  std::vector<uint8_t> block(kWbfLoaderBlock + 2);
  uint64_t sent = 0;
  while (sent < length) {
    // Progress is reported at the start of each block. For 5000 bytes, the two blocks report 0 and
    // 81 (4096 x 100 / 5000, rounded down); nothing is reported after the last block until the
    // finish.
    FPLoaderProgress::report(progress, user, sent, length);
    // The last block takes what is left: for 5000 bytes that is 904 bytes, and the other 3192
    // bytes of the block are filled.
    const uint64_t take = length - sent < kWbfLoaderBlock ? length - sent : kWbfLoaderBlock;
    std::memcpy(block.data(), image + sent, take);
    std::memset(block.data() + take, kWbfLoaderFill, kWbfLoaderBlock - take);
    uint16_t sum = 0;
    // The sum covers the whole block including the filling, so a short last block's checksum
    // includes the fill bytes.
    calc_add_sum(block.data(), kWbfLoaderBlock, &sum);
    block[kWbfLoaderBlock] = static_cast<uint8_t>(sum >> 8);
    block[kWbfLoaderBlock + 1] = static_cast<uint8_t>(sum & 0xFF);
    CmdSet_UKeyEx request;
    request.compose(kWbfLoaderClass, kWbfLoaderInsUpdate, kWbfLoaderP1Block, 0x00, block.data(), block.size());
    if ((rc = apdu(handle, context, request, reply)) != COS_OK) return rc;
    // sent advances by the real data only, so the loop stops once every image byte has gone out.
    sent += take;
  }
  // The end APDU comes first, then the finish APDU; progress 100 is reported only after both
  // succeed.
  if ((rc = simple(handle, context, kWbfLoaderInsUpdate, kWbfLoaderP1End, reply)) != COS_OK) return rc;
  if ((rc = simple(handle, context, kWbfLoaderInsFinish, 0x00, reply)) != COS_OK) return rc;
  FPLoaderProgress::finish(progress, user);
  return COS_OK;
}

uint32_t DevAPI_WBFFPLoader2::sendCommand(void* handle, const void* context, const uint8_t* command,
                                          uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  return WBFLoaderLink::passThrough(m_transport, handle, context, COSAPI_CMDSET_SMODULE, command, commandLength, reply,
                                    replyLength);
}

uint32_t DevAPI_WBFFPLoader2::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE,
                                            const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                            uint64_t* replyLength) {
  // The caller's form is ignored; the bytes always go as a raw byte stream.
  return WBFLoaderLink::passThrough(m_transport, handle, context, COSAPI_CMDSET_BINSTREAM, command, commandLength,
                                    reply, replyLength);
}

/*
 * Reads the version, serial and text from the module key, each through a plaintext extended-form
 * APDU with Le 0 sent by read. getDeviceInfo handles the requested bits in a fixed order and stops
 * at the first failure, leaving any fields already filled.
 */
#include "DevAPI_ModuleKey.h"

#include <cstring>

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_UKeyEx.h"
#include "COSCommon.h"
#include "ProtocalParam_HIDKey.h"

namespace {
constexpr uint32_t kSupported = COSAPI_DEVINFO_VERSION | COSAPI_DEVINFO_SN | COSAPI_DEVINFO_TEXT;
constexpr size_t kVersionBytes = 4;
constexpr size_t kSerialBytes = 8;
constexpr size_t kMaxSerialReply = 32;
constexpr size_t kMaxText = 127;
}  // namespace

DevAPI_ModuleKey::DevAPI_ModuleKey(BaseAPIEx_HIDKey* transport)
    : DevAPI_KeyBase(transport, kSupported), m_transport(transport) {}

DevAPI_ModuleKey::~DevAPI_ModuleKey() = default;

uint32_t DevAPI_ModuleKey::read(void* handle, const void* context, uint8_t cla, uint8_t ins,
                                std::vector<uint8_t>* reply) {
  return TokenApduSend<CmdSet_UKeyEx, ProtocalParam_HIDKey>(m_transport, handle, context, nullptr,
                                                            TokenApdu::withLe(cla, ins, 0x00, 0x00, 0), reply);
}

uint32_t DevAPI_ModuleKey::getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) {
  uint32_t rc = checkInfoRequest(mask, info);
  if (rc != COS_OK) return rc;
  std::vector<uint8_t> reply;
  if (mask & COSAPI_DEVINFO_VERSION) {
    if ((rc = read(handle, context, 0x80, 0x3A, &reply)) != COS_OK) return rc;
    // Only the first four bytes are kept, and longer replies are accepted.
    if (reply.size() < kVersionBytes) return COS_ERR_RECEIVE_DATA_INVALID;
    std::memcpy(info->version, reply.data(), kVersionBytes);
  }
  if (mask & COSAPI_DEVINFO_SN) {
    if ((rc = read(handle, context, 0x80, 0x39, &reply)) != COS_OK) return rc;
    // The serial reply must hold 8 to 32 bytes. Only the first 8 are copied, and the rest of the
    // field is left as it was.
    if (reply.size() < kSerialBytes || reply.size() > kMaxSerialReply) return COS_ERR_RECEIVE_DATA_INVALID;
    std::memcpy(info->serialNumber, reply.data(), kSerialBytes);
  }
  if (mask & COSAPI_DEVINFO_TEXT) {
    if ((rc = read(handle, context, 0xFE, 0x77, &reply)) != COS_OK) return rc;
    // Up to 127 bytes are copied and a terminator is written after them, so the text field needs
    // 128 bytes; an empty reply gives an empty string.
    if (reply.size() > kMaxText) return COS_ERR_RECEIVE_DATA_INVALID;
    if (!reply.empty()) std::memcpy(info->text, reply.data(), reply.size());
    info->text[reply.size()] = '\0';
  }
  return COS_OK;
}

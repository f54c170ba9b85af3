/*
 * Drives the fingerprint disk loader through BaseAPIEx_SimpleDisk with CmdSet_Yaxt commands whose
 * parameter fields are little-endian. Commands that expect no answer go through write, a one-way
 * sendOutput; the identify and read commands use sendInput with a fixed reply length. initdevice
 * makes the named lock and then checks the loader's identity. The image operations validate every
 * image first, write each in pieces, and finish by starting the user program; updateCOS also
 * erases flash before writing.
 */
#include "DevAPI_FPDiskLoader.h"

#include <cstring>

#include "BaseAPIEx_SimpleDisk.h"
#include "CmdSet_Yaxt.h"
#include "COSCommon.h"
#include "FPLoaderConstants.h"
#include "ProtocalParam_SimpleDisk.h"

namespace {

constexpr uint32_t kInfoSerial = COSAPI_DEVINFO_SN;

// Stores the low byte first, so 0x1234 becomes 34 12.
void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Little-endian like putLe16, so 0x08001000 becomes 00 10 00 08.
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t DevAPI_FPDiskLoader::write(void* handle, const void* context, uint8_t command, const uint8_t* params,
                                    uint64_t paramsLength, const uint8_t* data, uint64_t dataLength) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  CmdSet_Yaxt request;
  // A zero data length passes a null data pointer, so commands without data carry none.
  uint32_t rc = request.compose(command, params, paramsLength, dataLength ? data : nullptr, dataLength);
  if (rc != COS_OK) return rc;
  // sendOutput is the write-only send. No reply is read, so success means the command went out.
  ProtocalParam_SimpleDisk link;
  return m_transport->sendOutput(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &link,
                                 &request);
}

uint32_t DevAPI_FPDiskLoader::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = kInfoSerial;
  return COS_OK;
}

uint32_t DevAPI_FPDiskLoader::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                            _COSAPI_DevInfo* info) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!info) return COS_ERR_ARGUMENTBAD;
  // Only the serial-number bit is supported. Any other bit refuses the whole mask, and a mask
  // without it succeeds with nothing sent.
  if (mask & ~kInfoSerial) return COS_ERR_NOT_SUPPORTED;
  if (!(mask & kInfoSerial)) return COS_OK;

  // The read parameters are the record length as 16 bits and its flash address as 32 bits. The
  // same length is the reply length the link waits for.
  uint8_t params[6];
  putLe16(params, kDiskLoaderSerialRecord);
  putLe32(params + 2, kDiskLoaderSerialAddress);
  CmdSet_Yaxt set;
  uint32_t rc = set.compose(kDiskLoaderCmdRead, params, sizeof params, nullptr, 0);
  if (rc != COS_OK) return rc;
  if ((rc = set.resetInData()) != COS_OK) return rc;
  ProtocalParam_SimpleDisk link;
  link.m_replyLength = kDiskLoaderSerialRecord;
  rc = m_transport->sendInput(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &link, &set);
  if (rc != COS_OK) return rc;
  // The first reply byte is the serial's length. It must leave room for the terminator in
  // serialNumber, which is checked first, and must not exceed the bytes that follow it. Example:
  // 03 followed by three bytes copies three bytes and writes the terminator at index 3.
  if (set.m_length < 1) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint64_t l = set.m_inData[0];
  if (l >= sizeof info->serialNumber) return COS_ERR_BUFFER_TOO_SMALL;
  if (l > set.m_length - 1) return COS_ERR_RECEIVE_DATA_INVALID;
  // Zeroing first keeps bytes of an earlier value from following the terminator.
  std::memset(info->serialNumber, 0, sizeof info->serialNumber);
  std::memcpy(info->serialNumber, set.m_inData + 1, l);
  info->serialNumber[l] = 0;
  return COS_OK;
}

uint32_t DevAPI_FPDiskLoader::initdevice(void* handle, const void* context, const uint8_t* devName,
                                         uint64_t nameLength) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  // The lock is made before the handshake, so it stays in place even when the identity check
  // fails.
  uint32_t rc = m_transport->initCommunicateMutex(devName, nameLength);
  if (rc != COS_OK) return rc;
  return handshake(handle, context);
}

uint32_t DevAPI_FPDiskLoader::handshake(void* handle, const void* context) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  // The parameters are 04 00, the three loader family bytes, then 00.
  uint8_t params[6] = {0x04, 0x00, kDiskLoaderFamily[0], kDiskLoaderFamily[1], kDiskLoaderFamily[2], 0x00};
  CmdSet_Yaxt set;
  uint32_t rc = set.compose(kDiskLoaderCmdIdentify, params, sizeof params, nullptr, 0);
  if (rc != COS_OK) return rc;
  if ((rc = set.resetInData()) != COS_OK) return rc;
  ProtocalParam_SimpleDisk link;
  link.m_replyLength = kDiskLoaderIdentity.size();
  rc = m_transport->sendInput(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &link, &set);
  if (rc != COS_OK) return rc;
  // The reply must match kDiskLoaderIdentity in length and in every byte. Any other answer gives
  // DEV_AUTH_FAIL rather than a data error.
  if (set.m_length != kDiskLoaderIdentity.size() ||
      std::memcmp(set.m_inData, kDiskLoaderIdentity.data(), kDiskLoaderIdentity.size()) != 0) {
    return COS_ERR_DEV_AUTH_FAIL;
  }
  return COS_OK;
}

uint32_t DevAPI_FPDiskLoader::eraseFlashData(void* handle, const void* context, uint32_t address) {
  // The parameters are two zero bytes, the sector address as 32 bits and the erase count as 16
  // bits. All bytes past the first two are overwritten below.
  uint8_t params[8] = {0x00, 0x00};
  putLe32(params + 2, address);
  putLe16(params + 6, kDiskLoaderEraseSector);
  return write(handle, context, kDiskLoaderCmdErase, params, sizeof params, nullptr, 0);
}

uint32_t DevAPI_FPDiskLoader::clearUserCOS(void* handle, const void* context) {
  uint8_t params[8] = {0x00, 0x00};
  putLe32(params + 2, 0);
  // The same erase command, from address 0 with the user-area count kDiskLoaderEraseUser.
  putLe16(params + 6, kDiskLoaderEraseUser);
  return write(handle, context, kDiskLoaderCmdErase, params, sizeof params, nullptr, 0);
}

uint32_t DevAPI_FPDiskLoader::clearCOS(void* handle, const void* context) { return clearUserCOS(handle, context); }

uint32_t DevAPI_FPDiskLoader::switchToUserCOS(void* handle, const void* context) {
  const uint8_t params[4] = {0x00, 0x00, 0x00, 0x00};
  return write(handle, context, kDiskLoaderCmdStartUser, params, sizeof params, nullptr, 0);
}

uint32_t DevAPI_FPDiskLoader::checkImage(const Image& image) {
  if (!image.data) return COS_ERR_ARGUMENTBAD;
  // Rejects images that run past the 32-bit address space. The subtraction form keeps the sum from
  // overflowing. Example: address 0xFFFF0000 allows at most 0x10000 bytes.
  if (image.length > 0x100000000ull - image.address) return COS_ERR_IN_DATA_INVALID;
  return COS_OK;
}

uint32_t DevAPI_FPDiskLoader::downloadCOSFile(void* handle, const void* context, const uint8_t* image,
                                              uint64_t length, uint32_t address) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  // A null image is allowed only with length 0, which sends nothing and succeeds.
  if (!image && length) return COS_ERR_ARGUMENTBAD;
  if (length > 0x100000000ull - address) return COS_ERR_IN_DATA_INVALID;
  uint64_t sent = 0;
  while (sent < length) {
    // Each piece is the smaller of the remainder and kDiskLoaderWritePiece, so only the last piece
    // is short. The address check above keeps address + sent within 32 bits.
    const uint64_t piece = length - sent < kDiskLoaderWritePiece ? length - sent : kDiskLoaderWritePiece;
    uint8_t params[6];
    putLe16(params, static_cast<uint16_t>(piece));
    putLe32(params + 2, static_cast<uint32_t>(address + sent));
    // A failed piece stops the download at once, and the pieces already written stay in flash.
    uint32_t rc = write(handle, context, kDiskLoaderCmdWrite, params, sizeof params, image + sent, piece);
    if (rc != COS_OK) return rc;
    sent += piece;
  }
  return COS_OK;
}

uint32_t DevAPI_FPDiskLoader::updateCOSFile(void* handle, const void* context, const uint8_t* image, uint64_t length,
                                            uint32_t address, _COSAPI_ProgressCallback, void*) {
  // The progress callback and its user data go unused; an update writes the same way as a
  // download.
  return downloadCOSFile(handle, context, image, length, address);
}

uint32_t DevAPI_FPDiskLoader::downloadCOS(void*, const void*, const uint8_t*, uint64_t, _COSAPI_ProgressCallback,
                                          void*) {
  // The single-buffer forms are refused; this loader takes its images only through the array
  // overloads.
  return COS_ERR_ARGUMENTBAD;
}

uint32_t DevAPI_FPDiskLoader::updateCOS(void*, const void*, const uint8_t*, uint64_t, _COSAPI_ProgressCallback,
                                        void*, int32_t) {
  return COS_ERR_ARGUMENTBAD;
}

uint32_t DevAPI_FPDiskLoader::downloadCOS(void* handle, const void* context,
                                          const Image (&images)[kDownloadImages]) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  uint32_t rc;
  // Every image is checked before any write, so a bad image fails without touching the device.
  for (const Image& image : images) {
    if ((rc = checkImage(image)) != COS_OK) return rc;
  }
  for (const Image& image : images) {
    if ((rc = downloadCOSFile(handle, context, image.data, image.length, image.address)) != COS_OK) return rc;
  }
  return switchToUserCOS(handle, context);
}

uint32_t DevAPI_FPDiskLoader::updateCOS(void* handle, const void* context, const Image (&images)[kUpdateImages],
                                        _COSAPI_ProgressCallback progress, void* user, int32_t version) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (version != kDiskLoaderUpdateVersion) return COS_ERR_ARGUMENTBAD;
  uint32_t rc;
  for (const Image& image : images) {
    if ((rc = checkImage(image)) != COS_OK) return rc;
  }
  // Erasing starts only after all images have passed their checks: first the configuration sector,
  // then kDiskLoaderUserSectors sectors from address 0, one sector size apart. A failure after
  // this point leaves the device erased without a user program.
  if ((rc = eraseFlashData(handle, context, kDiskLoaderConfigSector)) != COS_OK) return rc;
  for (uint32_t i = 0; i < kDiskLoaderUserSectors; ++i) {
    if ((rc = eraseFlashData(handle, context, i * kDiskLoaderSectorSize)) != COS_OK) return rc;
  }
  for (const Image& image : images) {
    rc = updateCOSFile(handle, context, image.data, image.length, image.address, progress, user);
    if (rc != COS_OK) return rc;
  }
  // The user program is started only after every image has been written.
  return switchToUserCOS(handle, context);
}

uint32_t DevAPI_FPDiskLoader::callLoaderSlot(VarSlot slot, void* handle, const void* context, ...) {
  va_list args;
  va_start(args, context);
  uint32_t rc;
  if (slot == VarSlot::DownloadCOS || slot == VarSlot::UpdateCOS) {
    // The array is sized for a download, and an update fills its first kUpdateImages entries. Each
    // image takes three variadic arguments in order: data pointer, length, address.
    Image images[kDownloadImages] = {};
    const int count = slot == VarSlot::DownloadCOS ? kDownloadImages : kUpdateImages;
    for (int i = 0; i < count; ++i) {
      images[i].data = va_arg(args, const uint8_t*);
      images[i].length = va_arg(args, uint64_t);
      images[i].address = va_arg(args, uint32_t);
    }
    if (slot == VarSlot::DownloadCOS) {
      rc = downloadCOS(handle, context, images);
    } else {
      // For an update, the progress callback, user data and version follow the images. The version
      // is read as int because variadic arguments are promoted, then narrowed.
      auto progress = va_arg(args, _COSAPI_ProgressCallback);
      auto user = va_arg(args, void*);
      auto version = static_cast<int32_t>(va_arg(args, int));
      const Image pair[kUpdateImages] = {images[0], images[1]};
      rc = updateCOS(handle, context, pair, progress, user, version);
    }
  } else {
    // Every other slot is passed to callVarSlotV with the argument list.
    rc = callVarSlotV(slot, handle, context, args);
  }
  va_end(args);
  return rc;
}

uint32_t DevAPI_FPDiskLoader::readFileData(FILE* file, uint8_t* buffer, uint64_t* length) {
  if (!file || !length) return COS_ERR_ARGUMENTBAD;
  // The size comes from seeking to the end. A null buffer only reports it and leaves the file at
  // its end.
  if (std::fseek(file, 0, SEEK_END) != 0) return COS_ERR_IN_DATA_INVALID;
  const long end = std::ftell(file);
  if (end < 0) return COS_ERR_IN_DATA_INVALID;
  const auto size = static_cast<uint64_t>(end);
  if (!buffer) {
    *length = size;
    return COS_OK;
  }
  // Unlike the pass-through size rule, a short buffer gets the needed size stored in *length.
  if (*length < size) {
    *length = size;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  if (std::fseek(file, 0, SEEK_SET) != 0) return COS_ERR_IN_DATA_INVALID;
  uint64_t got = 0;
  // fread may return fewer bytes than asked, so the loop repeats until size bytes are read. A zero
  // read, at end of file or on error, fails the call.
  while (got < size) {
    const size_t n = std::fread(buffer + got, 1, size - got, file);
    if (n == 0) return COS_ERR_IN_DATA_INVALID;
    got += n;
  }
  *length = size;
  return COS_OK;
}

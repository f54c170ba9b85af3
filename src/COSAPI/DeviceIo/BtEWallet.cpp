/*
 * Entry points of the Bluetooth e-wallet and printer transport. The enumerate wrappers pass a name
 * filter and a device-type code (15, 39 or 60) to the inner enumerator. The connect wrappers pass
 * either null GATT identifiers or the printer's service and characteristics to the inner connect.
 * Those inner functions, like disconnect, send and reset, return DEVIO_ERR_CALL_NOT_SUPPORTED
 * without touching their arguments. The two frame functions stand apart: one lays out length, data
 * and padding in a temporary buffer and enciphers it with AES-256-CBC, the other deciphers, checks
 * that layout and copies the data out.
 */
#include "BtEWallet.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "CommUtil_Cipher.h"
#include "CommUtil_Wipe.h"

extern "C" {

uint32_t BtEWallet_Inner_EnumDevice_Ex(const char*, _DEV_DEVTYPE, char*, uint32_t*, uint32_t*) {
  return DEVIO_ERR_CALL_NOT_SUPPORTED;
}

uint32_t BtEWallet_Inner_Connect_Ex(const char*, const _deviceContext*, const char*, const char*, const char*,
                                    void**) {
  return DEVIO_ERR_CALL_NOT_SUPPORTED;
}

uint32_t BtEWallet_EnumDevice_Common_Ex(void*, char* list, uint32_t* length, uint32_t* count) {
  return BtEWallet_Inner_EnumDevice_Ex(BTEWALLET_NAME_FILTER_COMMON, static_cast<_DEV_DEVTYPE>(15), list, length, count);
}

uint32_t BtEWallet_EnumDevice_Keyboard_Ex(void*, char* list, uint32_t* length, uint32_t* count) {
  return BtEWallet_Inner_EnumDevice_Ex(BTEWALLET_NAME_FILTER_KEYBOARD, static_cast<_DEV_DEVTYPE>(39), list, length, count);
}

uint32_t BtEWallet_EnumDevice_Printer_Ex(void*, char* list, uint32_t* length, uint32_t* count) {
  return BtEWallet_Inner_EnumDevice_Ex(BTEWALLET_NAME_FILTER_PRINTER, static_cast<_DEV_DEVTYPE>(60), list, length, count);
}

uint32_t BtEWallet_Connect_Ex(const char* path, const _deviceContext* context, void** handle) {
  return BtEWallet_Inner_Connect_Ex(path, context, nullptr, nullptr, nullptr, handle);
}

uint32_t BtEWallet_Connect_Printer_Ex(const char* path, const _deviceContext* context, void** handle) {
  return BtEWallet_Inner_Connect_Ex(path, context, BTEWALLET_PRINTER_SERVICE, BTEWALLET_PRINTER_CHAR_1,
                                    BTEWALLET_PRINTER_CHAR_2, handle);
}

uint32_t BtEWallet_DisConnect_Ex(void*, const _deviceContext*) { return DEVIO_ERR_CALL_NOT_SUPPORTED; }

uint32_t BtEWallet_SendCmd_Ex(void*, const _deviceContext*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
  return DEVIO_ERR_CALL_NOT_SUPPORTED;
}

uint32_t BtEWallet_Reset_Ex(void*, const _deviceContext*, uint8_t*, uint32_t*) {
  return DEVIO_ERR_CALL_NOT_SUPPORTED;
}

uint32_t BtEWallet_Inner_SendData_Encrypt(const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                                          uint32_t ivLength, const uint8_t* data, uint32_t n, uint8_t* out,
                                          uint32_t* outLength) {
  if (key == nullptr || keyLength != BTEWALLET_KEY_LENGTH || iv == nullptr || ivLength != BTEWALLET_IV_LENGTH ||
      data == nullptr || out == nullptr || outLength == nullptr || n == 0 || n > 0xFFFFu) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  // ((n + 1) with its low four bits cleared) + 16 == n + 2 + p.
  uint32_t frameLength = ((n + 1) & ~0x0Fu) + 16;
  // A short buffer gets the needed size in *outLength; there is no null-out size query here,
  // because out must not be null.
  if (*outLength < frameLength) {
    *outLength = frameLength;
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  WipedBytes frame;
  if (!frame.allocate(frameLength)) return DEVIO_ERR_HOST_MEMORY;
  // pad is both the count and the value of the padding bytes. With n = 15, frameLength is (16 &
  // ~15) + 16 = 32 and pad is 15; with n = 14, frameLength is 16, pad is 0 and the memset writes
  // nothing.
  uint8_t pad = static_cast<uint8_t>(frameLength - n - 2);
  // The length goes first, big-endian: n = 300 gives the bytes 0x01 and 0x2C.
  frame.data()[0] = static_cast<uint8_t>(n >> 8);
  frame.data()[1] = static_cast<uint8_t>(n);
  std::memcpy(frame.data() + 2, data, n);
  std::memset(frame.data() + 2 + n, pad, pad);
  // produced enters the cipher as the caller's capacity and comes back as the count written; on a
  // cipher failure *outLength keeps the capacity given.
  uint64_t produced = *outLength;
  uint32_t rc = CommUtil_aes256_cbc(key, iv, frame.data(), frameLength, out, &produced, 0, 1);
  if (rc != 0) return DEVComm_CommUtilRetConvert(rc);
  *outLength = static_cast<uint32_t>(produced);
  return DEVIO_OK;
}

uint32_t BtEWallet_Inner_ReceiveData_Decrypt(const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                                             uint32_t ivLength, const uint8_t* in, uint32_t inLength, uint8_t* out,
                                             uint32_t* outLength) {
  if (key == nullptr || keyLength != BTEWALLET_KEY_LENGTH || iv == nullptr || ivLength != BTEWALLET_IV_LENGTH ||
      in == nullptr || outLength == nullptr || inLength == 0) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  WipedBytes plain;
  if (!plain.allocate(inLength)) return DEVIO_ERR_HOST_MEMORY;
  uint64_t m = inLength;
  uint32_t rc = CommUtil_aes256_cbc(key, iv, in, inLength, plain.data(), &m, 0, 0);
  if (rc != 0) return DEVComm_CommUtilRetConvert(rc);
  // m is the length the cipher reports. A value above the buffer's size would let the reads below
  // overrun it, so it is refused, as is a frame too short to hold the length field.
  if (m < 2 || m > inLength) return DEVIO_ERR_RECEIVE_DATA_INVALID;
  uint32_t n = static_cast<uint32_t>(plain.data()[0]) << 8 | plain.data()[1];
  // Example: 16 deciphered bytes announcing n = 20 need 22 and are refused.
  if (m < static_cast<uint64_t>(n) + 2) return DEVIO_ERR_RECEIVE_DATA_INVALID;
  // Every byte after the data must equal the count of those bytes mod 256. With m = 32 and n = 15,
  // each of the last 15 bytes must be 15; with m = 16 and n = 14 the loop does not run.
  uint8_t pad = static_cast<uint8_t>((m - n - 2) & 0xFF);
  for (uint64_t i = 2 + static_cast<uint64_t>(n); i < m; ++i) {
    if (plain.data()[i] != pad) return DEVIO_ERR_RECEIVE_DATA_INVALID;
  }
  // A null out is a size query, answered only after the whole frame has been deciphered and
  // checked.
  if (out == nullptr) {
    *outLength = n;
    return DEVIO_OK;
  }
  if (*outLength < n) {
    *outLength = n;
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, plain.data() + 2, n);
  *outLength = n;
  return DEVIO_OK;
}

}  // extern "C"

/*
 * The Bluetooth transport of the e-wallets (type 15), the keyboard e-wallet
 * (39) and the Bluetooth printer (60).
 *
 * This platform has no radio behind the transport: every operation below
 * answers DEVIO_ERR_CALL_NOT_SUPPORTED and touches nothing, so enumeration
 * lists no Bluetooth device (the dispatch skips a type whose enumerator
 * fails) and a connect fails. The device-name filters and the printer's GATT
 * identifiers are kept as the constants the operations would use.
 *
 * The frame of the encrypted link is built and checked by the two frame
 * functions, which no operation calls on this platform:
 *   plain text: n (2 bytes, big-endian), the n data bytes, then p bytes of
 *   value p with p = (-(n + 2)) mod 16; the whole, a multiple of 16 bytes,
 *   enciphered with AES-256-CBC (32-byte key, 16-byte IV), no further padding.
 */
#ifndef DEVICEIO_BTEWALLET_H
#define DEVICEIO_BTEWALLET_H

#include <stdint.h>

#include "DeviceIo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BTEWALLET_NAME_FILTER_COMMON   ""
#define BTEWALLET_NAME_FILTER_KEYBOARD "koKeyboard"
#define BTEWALLET_NAME_FILTER_PRINTER  "BR"
#define BTEWALLET_PRINTER_SERVICE      "0000ff00-0000-1000-8000-00805f9b34fb"
#define BTEWALLET_PRINTER_CHAR_1       "0000ff01-0000-1000-8000-00805f9b34fb"
#define BTEWALLET_PRINTER_CHAR_2       "0000ff02-0000-1000-8000-00805f9b34fb"

/* Key and IV lengths of the link's cipher. */
#define BTEWALLET_KEY_LENGTH 32u
#define BTEWALLET_IV_LENGTH  16u

uint32_t BtEWallet_Inner_EnumDevice_Ex(const char* nameFilter, _DEV_DEVTYPE code, char* list, uint32_t* length,
                                       uint32_t* count);
uint32_t BtEWallet_Inner_Connect_Ex(const char* path, const _deviceContext* context, const char* service,
                                    const char* characteristic1, const char* characteristic2, void** handle);

uint32_t BtEWallet_EnumDevice_Common_Ex(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t BtEWallet_EnumDevice_Keyboard_Ex(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t BtEWallet_EnumDevice_Printer_Ex(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t BtEWallet_Connect_Ex(const char* path, const _deviceContext* context, void** handle);
uint32_t BtEWallet_Connect_Printer_Ex(const char* path, const _deviceContext* context, void** handle);
uint32_t BtEWallet_DisConnect_Ex(void* handle, const _deviceContext* context);
uint32_t BtEWallet_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                              uint32_t commandLength, uint8_t* reply, uint32_t* replyLength);
uint32_t BtEWallet_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length);

/*
 * Builds and enciphers the frame of n data bytes into out (n + 2 + p bytes).
 * DEVIO_ERR_ARGUMENTBAD: key length other than 32, IV length other than 16,
 * null key, IV, data, out or outLength, n = 0, or n above 65535 (the length
 * field could not announce it). DEVIO_ERR_BUFFER_TOO_SMALL with the needed
 * length when *outLength is short. DEVIO_ERR_HOST_MEMORY; cipher failures
 * through DEVComm_CommUtilRetConvert. The plain frame is wiped before it is
 * freed.
 */
uint32_t BtEWallet_Inner_SendData_Encrypt(const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                                          uint32_t ivLength, const uint8_t* data, uint32_t n, uint8_t* out,
                                          uint32_t* outLength);

/*
 * Deciphers a frame and returns its data under the size-query rules (null
 * out: the length, 0; short out: the length, DEVIO_ERR_BUFFER_TOO_SMALL).
 * DEVIO_ERR_ARGUMENTBAD: key length other than 32, IV length other than 16,
 * null key, IV, input or outLength, or an empty input. A deciphered frame
 * shorter than 2 bytes, shorter than its announced length plus 2, or whose
 * bytes after the data are not all (m - n - 2) mod 256:
 * DEVIO_ERR_RECEIVE_DATA_INVALID. Cipher failures (an input that is not a
 * whole number of blocks among them) through DEVComm_CommUtilRetConvert.
 */
uint32_t BtEWallet_Inner_ReceiveData_Decrypt(const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                                             uint32_t ivLength, const uint8_t* in, uint32_t inLength, uint8_t* out,
                                             uint32_t* outLength);

#ifdef __cplusplus
}
#endif

#endif

// The Bluetooth transport: every operation unsupported, enumeration that
// skips its types while the others still list their devices, and the frame
// of its encrypted link checked against OpenSSL's AES-256-CBC directly.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "BtEWallet.h"
#include "DeviceIo.h"
#include "DeviceIo_Transports.h"
#include "ScriptedTransport.h"

namespace {

using kosim::Bytes;

// kKey holds the 32 bytes 0x40, 0x41, … 0x5F, and kIv is 16 bytes of 0x24. The library calls and
// aes both use them, so each comparison runs under one key and IV.
const Bytes kKey = [] {
  Bytes k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x40 + i);
  return k;
}();
const Bytes kIv(16, 0x24);

// Raw AES-256-CBC without padding, as the device would run it.
Bytes aes(const Bytes& in, bool encrypt) {
  // out gets a spare block because EVP_CipherUpdate may write up to one block more than its input.
  // With padding off, a whole-block input comes back at its own size, so the resize at the end
  // trims the spare block again.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey.data(), kIv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Reserves 64 bytes beyond the data, more than the at most 17 bytes a frame adds: 2 length bytes
// and up to 15 of padding. On any error code, out is emptied.
uint32_t encrypt(const Bytes& data, Bytes* out) {
  out->assign(data.size() + 64, 0);
  uint32_t length = static_cast<uint32_t>(out->size());
  uint32_t code = BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, kIv.data(), 16, data.data(),
                                                   static_cast<uint32_t>(data.size()), out->data(), &length);
  out->resize(code == DEVIO_OK ? length : 0);
  return code;
}

// The frame's own size bounds the plaintext, since the 2-byte length and any padding only take
// room away. length goes in as that capacity and comes back as the decoded byte count.
uint32_t decrypt(const Bytes& frame, Bytes* data) {
  data->assign(frame.size(), 0);
  uint32_t length = static_cast<uint32_t>(data->size());
  uint32_t code = BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 32, kIv.data(), 16, frame.data(),
                                                      static_cast<uint32_t>(frame.size()), data->data(), &length);
  data->resize(code == DEVIO_OK ? length : 0);
  return code;
}

// For each of the three type codes the Bluetooth list answers, every entry must refuse. The
// buffer, length, count, handle and byte passed in must still hold their planted values
// afterwards.
TEST(BtEWalletTransport, EveryOperationIsUnsupported) {
  for (uint32_t code : {15u, 39u, 60u}) {
    SCOPED_TRACE(code);
    const _DEV_FUNCLIST* list = DeviceIo_Inner_BtEWalletFuncList(static_cast<_DEV_DEVTYPE>(code));
    ASSERT_NE(list, nullptr);
    char buffer[16] = "untouched";
    uint32_t length = sizeof buffer, count = 7;
    void* handle = &length;
    uint8_t byte = 0x5A;
    EXPECT_EQ(list->Enum(nullptr, buffer, &length, &count), DEVIO_ERR_CALL_NOT_SUPPORTED);
    EXPECT_EQ(list->Connect("00:11:22:33:44:55", nullptr, &handle), DEVIO_ERR_CALL_NOT_SUPPORTED);
    EXPECT_EQ(list->DisConnect(nullptr, nullptr), DEVIO_ERR_CALL_NOT_SUPPORTED);
    EXPECT_EQ(list->SendCmd(nullptr, nullptr, &byte, 1, &byte, &length), DEVIO_ERR_CALL_NOT_SUPPORTED);
    EXPECT_EQ(list->Reset(nullptr, nullptr, &byte, &length), DEVIO_ERR_CALL_NOT_SUPPORTED);
    // No side effects.
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(handle, &length);
    EXPECT_EQ(byte, 0x5A);
  }
  // The lists for type 60 and type 15 differ, at least in their Connect entries.
  EXPECT_NE(DeviceIo_Inner_BtEWalletFuncList(static_cast<_DEV_DEVTYPE>(60))->Connect,
            DeviceIo_Inner_BtEWalletFuncList(static_cast<_DEV_DEVTYPE>(15))->Connect);
  // Code 16, which lies between the Bluetooth codes, gets no list at all.
  EXPECT_EQ(DeviceIo_Inner_BtEWalletFuncList(static_cast<_DEV_DEVTYPE>(16)), nullptr);
  // The filtered enumerator refuses too, even with all three outputs null.
  EXPECT_EQ(BtEWallet_Inner_EnumDevice_Ex(BTEWALLET_NAME_FILTER_KEYBOARD, static_cast<_DEV_DEVTYPE>(39), nullptr,
                                          nullptr, nullptr),
            DEVIO_ERR_CALL_NOT_SUPPORTED);
}

// A scripted transport registered into the dispatch must still appear, while no record carries any
// of the three Bluetooth codes. So skipping those types does not cut the enumeration short.
TEST(BtEWalletTransport, EnumerationListsOtherTypesOnly) {
  kosim::ScriptedTransport dev;
  ASSERT_EQ(dev.registerStatus(), DEVIO_OK);
  uint32_t count = 0;
  // A null record array makes this a count query.
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_OK);
  ASSERT_GE(count, 1u);
  // Four spare records leave room beyond the queried count. count then goes in as the capacity and
  // comes back as the number written.
  std::vector<_DEV_ENUM_ELEMENT> records(count + 4);
  count = static_cast<uint32_t>(records.size());
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DEVIO_OK);
  bool sawScripted = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = static_cast<uint32_t>(records[i].devType);
    EXPECT_TRUE(type != 15 && type != 39 && type != 60) << "Bluetooth device listed: " << records[i].path;
    if (records[i].devType == dev.code() && dev.path() == records[i].path) sawScripted = true;
  }
  EXPECT_TRUE(sawScripted);
}

// Each frame is the 2-byte big-endian length, then the data, then pad bytes that each hold the pad
// count, rounded up to whole 16-byte blocks. n=15 gives 2+15=17, so a 32-byte frame with 15 pad
// bytes of 15. n=14 fills 16 exactly with no padding. n=1000 gives 1002, so 1008 bytes with 6 pad
// bytes of 6.
TEST(BtEWalletFrame, PaddingToWholeBlocks) {
  struct Case {
    size_t n;
    size_t frame;
  } cases[] = {{1, 16}, {14, 16}, {15, 32}, {30, 32}, {31, 48}, {1000, 1008}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Bytes data(c.n);
    // i*7+1 keeps the bytes varied and makes the first one nonzero.
    for (size_t i = 0; i < c.n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes frame;
    ASSERT_EQ(encrypt(data, &frame), DEVIO_OK);
    ASSERT_EQ(frame.size(), c.frame);
    // OpenSSL decrypts the frame directly, so the layout checked below is the one on the wire, not
    // only what the library's own decrypt accepts.
    const Bytes plain = aes(frame, false);
    ASSERT_EQ(plain.size(), c.frame);
    EXPECT_EQ(plain[0], static_cast<uint8_t>(c.n >> 8));
    EXPECT_EQ(plain[1], static_cast<uint8_t>(c.n));
    EXPECT_EQ(Bytes(plain.begin() + 2, plain.begin() + 2 + static_cast<long>(c.n)), data);
    const size_t pad = c.frame - c.n - 2;
    // For n=1, the 13 bytes at offsets 3 to 15 must each equal 13.
    for (size_t i = 2 + c.n; i < plain.size(); ++i) EXPECT_EQ(plain[i], pad) << "offset " << i;

    // The library's decrypt must turn its own frame back into exactly the data.
    Bytes back;
    ASSERT_EQ(decrypt(frame, &back), DEVIO_OK);
    EXPECT_EQ(back, data);
  }
}

TEST(BtEWalletFrame, DecryptChecksAndSizeQuery) {
  // Plain frames as a device might send them, enciphered here.
  Bytes wrongPad{0x00, 0x03, 0xAA, 0xBB, 0xCC};
  // wrongPad announces 3 bytes, so 16-2-3 = 11 pad bytes of value 11 are expected. Setting the
  // last one to 10 must get the frame rejected.
  wrongPad.resize(16, 11);
  wrongPad[15] = 10;
  Bytes longAnnounce(16, 0);
  longAnnounce[1] = 15;  // 15 + 2 > 16
  Bytes exact(16, 0);
  exact[1] = 14;  // no padding at all
  Bytes data;
  EXPECT_EQ(decrypt(aes(wrongPad, true), &data), DEVIO_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(decrypt(aes(longAnnounce, true), &data), DEVIO_ERR_RECEIVE_DATA_INVALID);
  // Length 14 fills the block exactly (2+14=16), so a frame with zero pad bytes is accepted.
  ASSERT_EQ(decrypt(aes(exact, true), &data), DEVIO_OK);
  EXPECT_EQ(data.size(), 14u);

  // Size query and short buffer.
  const Bytes frame = aes(exact, true);
  // A null output with length 0 asks for the size; it returns DEVIO_OK with 14.
  uint32_t length = 0;
  EXPECT_EQ(BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 32, kIv.data(), 16, frame.data(), 16, nullptr, &length),
            DEVIO_OK);
  EXPECT_EQ(length, 14u);
  // A 4-byte buffer is refused, and length is set to the 14 needed so the caller can retry with
  // the right size.
  uint8_t small[4];
  length = sizeof small;
  EXPECT_EQ(BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 32, kIv.data(), 16, frame.data(), 16, small, &length),
            DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 14u);

  // Arguments.
  length = 64;
  uint8_t out[64];
  // A 16-byte key is refused. Only a 32-byte key passes here, and the 31-byte case below shows the
  // same for encryption.
  EXPECT_EQ(BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 16, kIv.data(), 16, frame.data(), 16, out, &length),
            DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 32, kIv.data(), 16, frame.data(), 0, out, &length),
            DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(BtEWallet_Inner_ReceiveData_Decrypt(nullptr, 32, kIv.data(), 16, frame.data(), 16, out, &length),
            DEVIO_ERR_ARGUMENTBAD);
  // A 15-byte frame only has to fail, whatever the code.
  EXPECT_NE(BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 32, kIv.data(), 16, frame.data(), 15, out, &length),
            DEVIO_OK);  // not a whole block
  const uint8_t one = 1;
  // Zero data bytes are refused for encryption.
  EXPECT_EQ(BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, kIv.data(), 16, &one, 0, out, &length),
            DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(BtEWallet_Inner_SendData_Encrypt(kKey.data(), 31, kIv.data(), 16, &one, 1, out, &length),
            DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, kIv.data(), 16, &one, 1, out, nullptr),
            DEVIO_ERR_ARGUMENTBAD);
  // One data byte plus the 2 length bytes rounds up to a 16-byte frame. So 15 bytes of room fall
  // short, and length comes back as 16.
  length = 15;
  EXPECT_EQ(BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, kIv.data(), 16, &one, 1, out, &length),
            DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 16u);
}

}  // namespace

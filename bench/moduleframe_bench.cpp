// Cost of the module frame with a session key: wrap + unwrap of one command
// body, next to OpenSSL's SM4-CBC alone (encrypt + decrypt, PKCS#7) on the
// same bytes. The ratio of the two is the framing's overhead (CRC, copies,
// allocation, checks).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CmdCryptParam.h"
#include "CmdSet_SModule.h"
#include "ModuleFrame.h"

namespace {

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

std::vector<uint8_t> bodyOf(int64_t size) {
  std::vector<uint8_t> body(static_cast<size_t>(size));
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 131 + 7);
  return body;
}

// Body = command byte + data; the frame carries `size` plain body bytes.
void BM_ModuleFrameWrapUnwrap(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::vector<uint8_t> data = bodyOf(size - 1);
  CmdCryptParam crypt;
  crypt.setKey(kKey, 16);
  crypt.setIV(kIv, 16);
  CmdSet_SModule request;
  request.compose(0x40, data.empty() ? nullptr : data.data(), data.size());
  CmdSet_SModule reply;
  reply.resetInData();
  std::vector<uint8_t> frame(CmdSet::kReplyBufferSize);

  for (auto _ : state) {
    uint64_t frameLength = frame.size();
    if (ModuleFrame::wrap(&crypt, &request, frame.data(), &frameLength) != 0) {
      state.SkipWithError("wrap failed");
      break;
    }
    reply.resetInData();
    if (ModuleFrame::unwrap(&crypt, frame.data(), frameLength, &reply) != 0 || reply.m_length != data.size()) {
      state.SkipWithError("unwrap failed");
      break;
    }
    benchmark::DoNotOptimize(reply.m_inData);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// The same bytes through EVP SM4-CBC alone, one context per call as the
// framing's cipher does.
void BM_OpenSSLSm4CbcOnly(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::vector<uint8_t> body = bodyOf(size);
  std::vector<uint8_t> cipher(body.size() + 16);
  std::vector<uint8_t> plain(body.size() + 16);

  auto run = [](int enc, const uint8_t* in, int inLength, uint8_t* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int a = 0;
    int b = 0;
    bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, kKey, kIv, enc) == 1 &&
              EVP_CipherUpdate(ctx, out, &a, in, inLength) == 1 && EVP_CipherFinal_ex(ctx, out + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? a + b : -1;
  };

  for (auto _ : state) {
    int c = run(1, body.data(), static_cast<int>(body.size()), cipher.data());
    int p = c < 0 ? -1 : run(0, cipher.data(), c, plain.data());
    if (p != static_cast<int>(body.size())) {
      state.SkipWithError("cipher failed");
      break;
    }
    benchmark::DoNotOptimize(plain.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_ModuleFrameWrapUnwrap)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_OpenSSLSm4CbcOnly)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();

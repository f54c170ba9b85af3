/*
 * Builds and checks the 512-byte disk packets. The parsers accept a block only when its length
 * fields, CRC-16 (Kermit), zero filler and trailer all agree, and then return just the command
 * byte and payload, or the stream. reply, idle and command build blocks, and aes ciphers whole
 * 16-byte blocks in place with OpenSSL.
 */
#include "SimDiskPacket.h"

#include <openssl/evp.h>

#include <algorithm>

#include "SimCrc16.h"

namespace SimDiskPacket {

namespace {
const uint8_t kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};

bool zeros(const SimBytes& p, size_t from, size_t to) {
  return std::all_of(p.begin() + static_cast<long>(from), p.begin() + static_cast<long>(to),
                     [](uint8_t b) { return b == 0; });
}
}  // namespace

bool hasTrailer(const SimBytes& block) {
  return block.size() == kLength && std::equal(kTrailer, kTrailer + 4, block.begin() + kTrailerOffset);
}

std::optional<Command> parseCommand(const SimBytes& p) {
  if (p.size() != kLength || !hasTrailer(p)) return std::nullopt;
  const size_t n = SimGetBe16(&p[8]);
  // Offset 0 must hold N + 10 for the N read at offset 8; for N = 4 that is 14, with the CRC at
  // 14..15 and zeros from 16 to 507.
  if (n > kMaxPayload || SimGetBe16(&p[0]) != n + 10 || p[2] != 0x55 || p[3] != 0xAA) return std::nullopt;
  if (SimGetBe16(&p[10 + n]) != SimCrc16Kermit(&p[2], 8 + n) || !zeros(p, 12 + n, kTrailerOffset))
    return std::nullopt;
  Command c;
  c.command = p[5];
  c.payload.assign(p.begin() + 10, p.begin() + 10 + static_cast<long>(n));
  return c;
}

std::optional<SimBytes> parseStream(const SimBytes& p) {
  if (p.size() != kLength || !hasTrailer(p)) return std::nullopt;
  const size_t total = SimGetBe16(&p[0]);
  // total is S + 2; S must be 1 to 504 so that S bytes from offset 2 plus the CRC end by 508.
  // Example: total = 10 puts the stream at 2..9 and the CRC at 10..11.
  if (total < 3 || total - 2 > kTrailerOffset - 4) return std::nullopt;
  const size_t s = total - 2;
  if (SimGetBe16(&p[2 + s]) != SimCrc16Kermit(&p[2], s) || !zeros(p, 4 + s, kTrailerOffset)) return std::nullopt;
  return SimBytes(p.begin() + 2, p.begin() + 2 + static_cast<long>(s));
}

SimBytes reply(uint8_t command, uint8_t status, const SimBytes& payload) {
  SimBytes p = {0x55, 0xAA, 0x00, command, 0x00, status};
  SimPutBe16(p, payload.size());
  p.insert(p.end(), payload.begin(), payload.end());
  // Unlike a command packet, the reply CRC starts at offset 0 and no trailer is added.
  SimPutBe16(p, SimCrc16Kermit(p.data(), p.size()));
  if (p.size() < kLength) p.resize(kLength, 0x00);
  return p;
}

SimBytes idle() {
  SimBytes p(kLength, 0x00);
  p[1] = 0xD0;
  p[3] = 0x01;
  return p;
}

SimBytes command(uint8_t command, const SimBytes& payload) {
  SimBytes p;
  SimPutBe16(p, payload.size() + 10);
  p.insert(p.end(), {0x55, 0xAA, 0x00, command, 0x00, 0x00});
  SimPutBe16(p, payload.size());
  p.insert(p.end(), payload.begin(), payload.end());
  SimPutBe16(p, SimCrc16Kermit(&p[2], p.size() - 2));
  p.resize(kTrailerOffset, 0x00);
  p.insert(p.end(), kTrailer, kTrailer + 4);
  return p;
}

bool aes(const SimBytes& key, SimBytes& data, bool encrypt) {
  if (key.size() != 32 || data.size() % 16 != 0) return false;
  if (data.empty()) return true;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  // One block of spare room, the most OpenSSL may write beyond the input; with padding off, Final
  // adds nothing and out is cut back to n + m.
  SimBytes out(data.size() + 16);
  int n = 0, m = 0;
  const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  out.resize(static_cast<size_t>(n + m));
  data = out;
  return true;
}

}  // namespace SimDiskPacket

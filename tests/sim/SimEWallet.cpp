/*
 * Implements the simulated wallet. serve() routes each message, plaintext or enveloped, to
 * onApdu(). onApdu() checks queued failures, then fixed answers, then the built-in commands.
 * seal()/unseal() frame the session envelopes, and unsealKey() opens the RSA key block of 7A.
 * serve() and each test accessor take m_mutex; onApdu() and unsealKey() rely on serve() already
 * holding it.
 */
#include "SimEWallet.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "SimSkfApdu.h"

namespace {
constexpr uint8_t kPlainD0 = 0xD0;
constexpr uint8_t kPlainC0 = 0xC0;
constexpr uint8_t kRefused = 0xBF;
constexpr size_t kBlock = 16;

// Appends the status word big-endian, e.g. withSw({}, 0x6A80) gives 6A 80.
SimBytes withSw(SimBytes data, uint16_t sw) {
  SimPutBe16(data, sw);
  return data;
}

/* AES-256-CBC with a zero IV and no cipher padding; empty on failure. */
SimBytes cbc(const SimBytes& key, const SimBytes& in, bool encrypt) {
  // Cipher padding is off, so input must be whole 16-byte blocks.
  if (key.size() != 32 || in.empty() || in.size() % kBlock != 0) return {};
  const uint8_t iv[16] = {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // One spare block of room for what EVP_CipherUpdate and EVP_CipherFinal_ex may write.
  SimBytes out(in.size() + kBlock);
  int n = 0, m = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1)
    return {};
  out.resize(static_cast<size_t>(n + m));
  return out;
}

SimBytes seal(const SimBytes& key, const SimBytes& payload) {
  SimBytes plain;
  SimPutBe16(plain, payload.size());
  plain.insert(plain.end(), payload.begin(), payload.end());
  // Example: a 3-byte payload makes 5 bytes, so pad = 11 and eleven 0x0B bytes give 16. The outer
  // % makes pad 0 when the length is already aligned.
  const size_t pad = (kBlock - plain.size() % kBlock) % kBlock;
  plain.insert(plain.end(), pad, static_cast<uint8_t>(pad));
  return cbc(key, plain, true);
}

std::optional<SimBytes> unseal(const SimBytes& key, const SimBytes& sealed) {
  const SimBytes plain = cbc(key, sealed, false);
  if (plain.size() < 2) return std::nullopt;
  const size_t n = SimGetBe16(plain.data());
  // The length field must fit in the deciphered data; the rest must be padding.
  if (n + 2 > plain.size()) return std::nullopt;
  const size_t pad = plain.size() - n - 2;
  // A whole block of padding is rejected, since seal() never adds one.
  if (pad >= kBlock) return std::nullopt;
  for (size_t i = n + 2; i < plain.size(); ++i)
    if (plain[i] != pad) return std::nullopt;
  return SimBytes(plain.begin() + 2, plain.begin() + 2 + static_cast<long>(n));
}
}  // namespace

SimEWallet::Key SimEWallet::makeRsaKey(int bits) {
  return Key(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free);
}

SimBytes SimEWallet::modulus(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return {};
  // BN_bn2binpad left-pads with zeros to the key size, so a 1024-bit key always yields 128 bytes.
  SimBytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
  BN_bn2binpad(n, out.data(), static_cast<int>(out.size()));
  BN_free(n);
  return out;
}

SimBytes SimEWallet::sign(EVP_PKEY* key, const SimBytes& message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t length = 0;
  // The first EVP_DigestSign call with a null buffer only reports the maximum length; the second
  // one signs.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1)
    return {};
  SimBytes out(length);
  if (EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()) != 1) return {};
  out.resize(length);
  return out;
}

SimEWallet::SimEWallet(Key walletKey, SimBytes signature, uint8_t sessionChannel)
    : m_wallet(std::move(walletKey)), m_signature(std::move(signature)), m_sessionChannel(sessionChannel) {}

SimHidDevice::ChannelHandler SimEWallet::channelHandler() {
  return [this](uint8_t channel, const SimBytes& message) { return serve(channel, message); };
}

std::optional<SimHidDevice::ChannelReply> SimEWallet::serve(uint8_t channel, const SimBytes& message) {
  std::lock_guard<std::mutex> g(m_mutex);
  const SimHidDevice::ChannelReply refused{kRefused, {}};
  // D0 and C0 are answered in plaintext even while a session is open.
  if (channel == kPlainD0 || channel == kPlainC0) {
    m_history.push_back(Record{channel, false, message});
    return SimHidDevice::ChannelReply{channel, onApdu(message)};
  }
  if (m_sessionKey.empty() || channel != m_sessionChannel) {
    m_history.push_back(Record{channel, false, {}});
    return refused;
  }
  const std::optional<SimBytes> apdu = unseal(m_sessionKey, message);
  // A failed unseal is recorded as enciphered with an empty APDU.
  m_history.push_back(Record{channel, true, apdu.value_or(SimBytes{})});
  if (!apdu) return refused;
  const SimBytes key = m_sessionKey;  // a 7B inside the envelope is answered under the key it ends
  // Likewise a 7A inside the envelope is answered under the old key; the new key applies from the
  // next message.
  return SimHidDevice::ChannelReply{channel, seal(key, onApdu(*apdu))};
}

SimBytes SimEWallet::onApdu(const SimBytes& bytes) {
  const std::optional<SimSkfApdu> apdu = SimSkfParseApdu(bytes);
  // The order is malformed or extended (6700), then a one-shot failure, then a fixed answer, then
  // the command set.
  if (!apdu || apdu->extended) return withSw({}, 0x6700);
  auto failure = m_failures.find(apdu->ins);
  if (failure != m_failures.end()) {
    const uint16_t sw = failure->second;
    // Erased on use, so failNext affects only the next command with that INS, while answerWith
    // entries persist.
    m_failures.erase(failure);
    return withSw({}, sw);
  }
  auto fixed = m_answers.find(apdu->ins);
  if (fixed != m_answers.end()) return withSw(fixed->second, 0x9000);
  switch (apdu->ins) {
    case 0x4A: return withSw(modulus(m_wallet.get()), 0x9000);
    case 0x4E: return withSw(m_signature, 0x9000);
    case 0x7A: {
      uint16_t sw = 0x9000;
      SimBytes key = unsealKey(apdu->data, &sw);
      if (sw != 0x9000) return withSw({}, sw);
      m_sessionKey = std::move(key);
      // With the default session channel 0x35 the answer byte is 0x75.
      return withSw({static_cast<uint8_t>(m_sessionChannel + 0x40)}, 0x9000);
    }
    // After this, messages on the session channel are refused until another 7A.
    case 0x7B: m_sessionKey.clear(); return withSw({}, 0x9000);
    case 0xCA: return withSw({0x45, 0x57, 0x4C, 0x54}, 0x9000);
    default: return withSw({}, 0x6D00);
  }
}

SimBytes SimEWallet::unsealKey(const SimBytes& sealed, uint16_t* sw) {
  *sw = 0x6A80;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(m_wallet.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
  size_t length = static_cast<size_t>(EVP_PKEY_get_size(m_wallet.get()));
  // The input must be exactly the modulus length, 128 bytes for RSA-1024.
  if (sealed.size() != length) return {};
  SimBytes block(length);
  // No padding, so the key block's format is checked below rather than by OpenSSL.
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), block.data(), &length, sealed.data(), sealed.size()) != 1)
    return {};
  block.resize(length);
  // Kept before the format check, so a test can inspect a rejected block too.
  m_lastBlock = block;
  // block[1] is the key length. Example: a 128-byte block 00 20, 32 key bytes, then 94 BB bytes.
  if (block.size() < 2 || block[0] != 0x00 || block[1] + 2u > block.size()) return {};
  for (size_t i = 2u + block[1]; i < block.size(); ++i)
    if (block[i] != 0xBB) return {};
  *sw = 0x9000;
  // The key length is not checked here; a key that is not 32 bytes makes cbc() fail, so later
  // envelopes are refused.
  return SimBytes(block.begin() + 2, block.begin() + 2 + block[1]);
}

void SimEWallet::failNext(uint8_t ins, uint16_t sw) {
  std::lock_guard<std::mutex> g(m_mutex);
  // Keyed by INS: a second call for the same INS replaces the pending status rather than queueing
  // it.
  m_failures[ins] = sw;
}

void SimEWallet::answerWith(uint8_t ins, SimBytes data) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_answers[ins] = std::move(data);
}

std::vector<SimEWallet::Record> SimEWallet::history() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_history;
}

void SimEWallet::clearHistory() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_history.clear();
}

SimBytes SimEWallet::sessionKey() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_sessionKey;
}

SimBytes SimEWallet::lastKeyBlock() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_lastBlock;
}

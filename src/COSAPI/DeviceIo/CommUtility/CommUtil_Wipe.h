/*
 * Wipe-on-free buffers. Key material, PINs and the frames that carry them are
 * overwritten with zeros before their memory goes back, on every path out of
 * the scope that holds them.
 */
#ifndef COMMUTIL_WIPE_H
#define COMMUTIL_WIPE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

/* Overwrites `length` bytes at `data` with zeros through a call the compiler
 * cannot drop as a dead store. A null pointer or a zero length does nothing. */
extern "C" void CommUtil_Wipe(void* data, size_t length);

/*
 * A byte vector whose bytes are wiped before any block it used goes back: at
 * destruction, on allocate(), and when append() moves them to a larger block.
 * Writing through `bytes` directly (insert, resize) may move the bytes without
 * wiping the block they leave; grow it through append(). The allocator is a
 * parameter so that a test can watch the blocks as they are released.
 */
template <class Allocator = std::allocator<uint8_t>>
class BasicWipedBytes {
 public:
  std::vector<uint8_t, Allocator> bytes;

  BasicWipedBytes() = default;
  explicit BasicWipedBytes(size_t n) : bytes(n) {}
  explicit BasicWipedBytes(const Allocator& allocator) : bytes(allocator) {}
  BasicWipedBytes(const BasicWipedBytes&) = delete;
  BasicWipedBytes& operator=(const BasicWipedBytes&) = delete;
  ~BasicWipedBytes() { wipe(); }

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }

  /* Replaces the content with n zero bytes; false, with the content gone,
   * when memory runs out. On success data() is not null, even for n == 0. */
  bool allocate(size_t n) noexcept {
    wipe();
    try {
      std::vector<uint8_t, Allocator> fresh(bytes.get_allocator());
      fresh.reserve(n == 0 ? 1 : n);
      fresh.resize(n);
      bytes.swap(fresh);
    } catch (const std::exception&) {  // out of memory, or more than a vector holds
      bytes.clear();
      return false;
    }
    return true;
  }

  void append(const uint8_t* data, uint64_t length) {
    if (data == nullptr || length == 0) return;
    reserveFor(length);
    bytes.insert(bytes.end(), data, data + length);
  }
  void append(uint8_t byte) {
    reserveFor(1);
    bytes.push_back(byte);
  }

  /* Zeros the current bytes in place (the size stays). */
  void wipe() { CommUtil_Wipe(bytes.data(), bytes.size()); }

 private:
  /* Moves the bytes to a block with room for `more`, wiping the old one. */
  void reserveFor(uint64_t more) {
    if (bytes.capacity() - bytes.size() >= more) return;
    std::vector<uint8_t, Allocator> grown(bytes.get_allocator());
    grown.reserve(std::max<size_t>(bytes.size() + more, 2 * bytes.capacity()));
    grown.assign(bytes.begin(), bytes.end());
    wipe();
    bytes.swap(grown);
  }
};

using WipedBytes = BasicWipedBytes<>;

/* A fixed block of N bytes, zero at first, wiped when it goes away. */
template <size_t N>
struct WipedArray {
  std::array<uint8_t, N> bytes{};

  WipedArray() = default;
  WipedArray(const WipedArray&) = delete;
  WipedArray& operator=(const WipedArray&) = delete;
  ~WipedArray() { CommUtil_Wipe(bytes.data(), N); }
};

/*
 * Wipes memory the scope does not own when the scope ends: a fixed region,
 * a vector's bytes as they are at that moment, or every vector of a list.
 */
class WipeOnExit {
 public:
  WipeOnExit(void* data, size_t length) : m_data(data), m_length(length) {}
  explicit WipeOnExit(std::vector<uint8_t>& bytes) : m_vector(&bytes) {}
  explicit WipeOnExit(std::vector<std::vector<uint8_t>>& list) : m_list(&list) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() {
    CommUtil_Wipe(m_data, m_length);
    if (m_vector != nullptr) CommUtil_Wipe(m_vector->data(), m_vector->size());
    if (m_list != nullptr) {
      for (auto& v : *m_list) CommUtil_Wipe(v.data(), v.size());
    }
  }

 private:
  void* m_data = nullptr;
  size_t m_length = 0;
  std::vector<uint8_t>* m_vector = nullptr;
  std::vector<std::vector<uint8_t>>* m_list = nullptr;
};

#endif

/*
 * Wipe-on-free buffers. Key material, PINs and the frames that carry them are
 * overwritten with zeros before their memory goes back, on every path out of
 * the scope that holds them.
 */
#ifndef COMMUTIL_WIPE_H
#define COMMUTIL_WIPE_H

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
 * An allocator that wipes every block before it hands it back to `Inner`: a
 * container that uses it leaves no byte behind in the memory it lets go,
 * whether it grows, shrinks to fit, is cleared, assigned over, moved from or
 * destroyed. Bytes the container still holds stay until their block goes.
 */
template <class Inner = std::allocator<uint8_t>>
class WipingAllocator {
  using Traits = std::allocator_traits<Inner>;

 public:
  using value_type = typename Traits::value_type;
  using propagate_on_container_copy_assignment = typename Traits::propagate_on_container_copy_assignment;
  using propagate_on_container_move_assignment = typename Traits::propagate_on_container_move_assignment;
  using propagate_on_container_swap = typename Traits::propagate_on_container_swap;
  using is_always_equal = typename Traits::is_always_equal;
  template <class U>
  struct rebind {
    using other = WipingAllocator<typename Traits::template rebind_alloc<U>>;
  };

  WipingAllocator() = default;
  explicit WipingAllocator(const Inner& inner) : m_inner(inner) {}
  template <class Other>
  WipingAllocator(const WipingAllocator<Other>& other) : m_inner(other.inner()) {}

  value_type* allocate(size_t n) { return Traits::allocate(m_inner, n); }
  void deallocate(value_type* p, size_t n) {
    CommUtil_Wipe(p, n * sizeof(value_type));
    Traits::deallocate(m_inner, p, n);
  }
  WipingAllocator select_on_container_copy_construction() const {
    return WipingAllocator(Traits::select_on_container_copy_construction(m_inner));
  }

  const Inner& inner() const { return m_inner; }
  template <class Other>
  bool operator==(const WipingAllocator<Other>& other) const {
    return m_inner == other.inner();
  }

 private:
  [[no_unique_address]] Inner m_inner;
};

/* A byte vector whose every released block is wiped. */
using WipedVector = std::vector<uint8_t, WipingAllocator<>>;

/*
 * A byte buffer for key material, PINs and the frames that carry them. Its
 * vector wipes every block it lets go (WipingAllocator), so `bytes` may be
 * used like any vector: resized, cleared, appended to, moved out. `Allocator`
 * is where the blocks come from; a test passes one that watches them go back.
 */
template <class Allocator = std::allocator<uint8_t>>
class BasicWipedBytes {
 public:
  std::vector<uint8_t, WipingAllocator<Allocator>> bytes;

  BasicWipedBytes() = default;
  explicit BasicWipedBytes(size_t n) : bytes(n) {}
  explicit BasicWipedBytes(const Allocator& allocator) : bytes(WipingAllocator<Allocator>(allocator)) {}
  BasicWipedBytes(const BasicWipedBytes&) = delete;
  BasicWipedBytes& operator=(const BasicWipedBytes&) = delete;
  ~BasicWipedBytes() = default;

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }

  /* Replaces the content with n zero bytes; false, with the content gone,
   * when memory runs out. On success data() is not null, even for n == 0. */
  bool allocate(size_t n) noexcept {
    wipe();
    try {
      decltype(bytes) fresh(bytes.get_allocator());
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
    bytes.insert(bytes.end(), data, data + length);
  }
  void append(uint8_t byte) { bytes.push_back(byte); }

  /* Zeros the current bytes in place (the size stays). */
  void wipe() { CommUtil_Wipe(bytes.data(), bytes.size()); }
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

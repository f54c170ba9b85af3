// Two's-complement 32-bit arithmetic. The algorithm's fixed-point formulas
// wrap on overflow by definition; these helpers compute them through
// unsigned arithmetic so that the results are exact and free of undefined
// behaviour. Right shifts of negative values are arithmetic (C++20).
#pragma once

#include <cstdint>

namespace g3 {

constexpr int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t wrap_neg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// a / b truncating toward zero; the one quotient that does not fit,
// INT32_MIN / -1, wraps to INT32_MIN. b must not be 0.
constexpr int32_t wrap_div(int32_t a, int32_t b) { return b == -1 ? wrap_neg(a) : a / b; }
// a << n in 32 bits; the bits shifted out are lost.
constexpr int32_t wrap_shl(int32_t a, unsigned n) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}
constexpr int32_t shl8(int32_t a) { return wrap_shl(a, 8); }

}  // namespace g3

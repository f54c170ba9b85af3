/*
 * Seeded sampling of the simulators' synthetic data. The standard library's
 * distributions differ between versions, so uniform and normal values are
 * drawn here from std::mt19937_64 directly: a seed gives the same values
 * with every compiler and library.
 */
#ifndef KO_SIM_RANDOM_H
#define KO_SIM_RANDOM_H

#include <cmath>
#include <cstdint>
#include <random>

namespace simrandom {

inline constexpr double kPi = 3.14159265358979323846;

/* A uniform double in [0, 1) from the top 53 bits of one draw. */
inline double uniform(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * (1.0 / 9007199254740992.0); }
inline double between(std::mt19937_64& rng, double lo, double hi) { return lo + (hi - lo) * uniform(rng); }
/* A standard normal value (Box-Muller). */
inline double normal(std::mt19937_64& rng) {
  const double u1 = 1.0 - uniform(rng);  // (0, 1]: the logarithm stays finite
  const double u2 = uniform(rng);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

/* A 64-bit mixing function for deriving seeds. */
inline uint64_t mix(uint64_t v) {
  v ^= v >> 30;
  v *= 0xBF58476D1CE4E5B9ull;
  v ^= v >> 27;
  v *= 0x94D049BB133111EBull;
  v ^= v >> 31;
  return v;
}

}  // namespace simrandom

#endif

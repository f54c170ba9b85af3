/*
 * Chooses the algorithm in use: an implementation installed through setInstance, else one linked
 * MOHAlgorithmG3 built on first use; the session lock is one static recursive mutex.
 */
#include "MOHAlgorithm.h"

#include <atomic>

#include "MOHAlgorithmG3.h"

namespace {
std::atomic<MOHAlgorithm*> g_installed{nullptr};
}  // namespace

MOHAlgorithm::~MOHAlgorithm() = default;

MOHAlgorithm& MOHAlgorithm::instance() {
  MOHAlgorithm* installed = g_installed.load();
  if (installed != nullptr) return *installed;
  static MOHAlgorithmG3 linked;
  return linked;
}

void MOHAlgorithm::setInstance(MOHAlgorithm* algorithm) { g_installed.store(algorithm); }

std::recursive_mutex& MOHAlgorithm::lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

// The worker loop of insertion and search, and the vector scaling of the "cosine" space.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/hnsw.hpp"

namespace brivok {

uint16_t HNSW::defaultThreads() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware < 2 ? 1 : static_cast<uint16_t>(std::min(hardware / 2, 65535u));
}

uint16_t HNSW::workers(uint16_t threads) { return threads != 0 ? threads : defaultThreads(); }

void HNSW::normalize(const float* src, float* dst) const {
  float sum = 0.0F;
  for (uint64_t i = 0; i < dims; ++i) sum += src[i] * src[i];
  const float length = std::sqrt(sum) + 1e-30F;
  for (uint64_t i = 0; i < dims; ++i) dst[i] = src[i] / length;
}

void HNSW::pool(uint64_t start, uint64_t end, uint16_t threads, const step_t& fn) const {
  if (start >= end) return;
  threads = workers(threads);
  try {
    if (threads == 1) {
      for (uint64_t i = start; i < end; ++i) fn(i, 0);
      return;
    }
    std::atomic<uint64_t> next{start};
    std::mutex failureLock;
    std::exception_ptr failure;  // failureLock
    auto work = [&](uint16_t id) {
      for (;;) {
        const uint64_t i = next.fetch_add(1);
        if (i >= end) return;
        try {
          fn(i, id);
        } catch (...) {
          {
            std::lock_guard<std::mutex> hold(failureLock);
            failure = std::current_exception();
          }
          // No worker takes a new index after a failure.
          next.store(end);
          return;
        }
      }
    };
    {
      // jthreads join when the vector goes, also when starting one of them fails.
      std::vector<std::jthread> team;
      team.reserve(threads);
      try {
        for (uint16_t id = 0; id < threads; ++id) team.emplace_back(work, id);
      } catch (...) {
        next.store(end);
        throw;
      }
    }
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    fail("pool", error.what());
  } catch (...) {
    fail("pool", "unknown exception");
  }
}

}  // namespace brivok

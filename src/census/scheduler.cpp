/*
 * Threads share one atomic counter as their queue: each takes the next index, works on it and
 * comes back, so a long piece holds up only its own thread.
 */
#include "census/scheduler.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace census {

void runInParallel(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
                   const std::function<bool()>& stop) {
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (;;) {
      // Asked before an index is taken, from several threads at once.
      if (stop()) return;
      const std::size_t index = next++;
      if (index >= count) return;
      work(index);
    }
  };
  // Zero jobs count as one; a count of 0 gives no threads, so nothing runs.
  const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), count);
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < threads; ++i) pool.emplace_back(worker);
  if (threads > 0) worker();  // this thread is one of them
  for (std::thread& thread : pool) thread.join();
}

std::vector<std::size_t> largestFirst(std::vector<std::size_t> items,
                                      const std::function<std::uint64_t(std::size_t)>& size) {
  std::stable_sort(items.begin(), items.end(),
                   [&](std::size_t a, std::size_t b) { return size(a) > size(b); });
  return items;
}

}  // namespace census

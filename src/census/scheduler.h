// Runs pieces of work on a few threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace census {

// Calls work(i) once for each i below `count`, on at most `jobs` threads at
// a time, taking the indices in order. Once `stop` answers true no further
// work is started; what has started runs to its end. Returns when all the
// started work has ended.
void runInParallel(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
                   const std::function<bool()>& stop);

// `items` in the order to start them on more than one thread: the largest
// first, ties as given. A module's file size is what is known of its cost
// before it runs (more code to load, and often more to prepare: a reverb's
// embedded impulse responses), and the costliest started first is not left
// to run alone at the end while the other threads have nothing to do.
std::vector<std::size_t> largestFirst(std::vector<std::size_t> items,
                                      const std::function<std::uint64_t(std::size_t)>& size);

}  // namespace census

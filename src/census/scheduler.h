// Runs pieces of work on a few threads at once.
#pragma once

#include <cstddef>
#include <functional>

namespace census {

// Calls work(i) once for each i below `count`, on at most `jobs` threads at
// a time, taking the indices in order. Once `stop` answers true no further
// work is started; what has started runs to its end. Returns when all the
// started work has ended.
void runInParallel(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
                   const std::function<bool()>& stop);

}  // namespace census

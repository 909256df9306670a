// The stopwatch every speed figure is timed with.
#pragma once

#include <chrono>

namespace vesk::bench {

using Clock = std::chrono::steady_clock;

// Seconds from start until now.
inline double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace vesk::bench

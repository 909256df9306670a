// A brief run, for the test command's smoke check. With VESK_BENCH_BRIEF set, each benchmark runs once and
// for a moment, which shows that it starts, measures and ends; its figures mean nothing (the tests' build
// is Debug with sanitizers). Without it, every benchmark runs as long as its figures need.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace vesk::bench {

inline bool brief() {
    static const bool set = std::getenv("VESK_BENCH_BRIEF") != nullptr;
    return set;
}

// The repetitions of a benchmark: its own number, one in a brief run.
inline int repetitions(int full) {
    return brief() ? 1 : full;
}

// The least time spent on each repetition: its own, one iteration's worth in a brief run.
inline double minTime(double seconds) {
    return brief() ? 1e-6 : seconds;
}

// A span a benchmark measures or settles over: its own, at most a quarter of a second in a brief run.
inline std::chrono::milliseconds span(std::chrono::milliseconds full) {
    return brief() ? std::min(full, std::chrono::milliseconds(250)) : full;
}

} // namespace vesk::bench

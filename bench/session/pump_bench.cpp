// One grab of the screen source on a 1920 x 1080 screen, with a fake core whose grab copies a prepared
// frame, beside a memcpy of the frame in the same iterations: cost_x_memcpy is the figure (target at most
// 2.5). Run with the default repetitions: the median row is the figure.
#include "brief.h"
#include "fake_core.h"
#include "session/screen_source.h"
#include "stopwatch.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <vector>

using namespace vesk;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 4;

using bench::Clock;
using bench::since;

// A screen with something on it, so that rows differ from one another.
void paintScreen(test::FakeCore& core) {
    core.fill(0x2B4F7A);
    for (int i = 0; i < 24; ++i)
        core.paint(40 + i * 70, 30 + (i % 6) * 160, 300, 120, 0x101010u * std::uint32_t(i + 1));
}

void BM_PumpOnce(benchmark::State& state) {
    const bool oneRowChanged = state.range(0) != 0;
    test::FakeCore core(kWidth, kHeight);
    paintScreen(core);
    const auto bridge = core.bridge();
    ScreenSource source(*bridge, 45, {});
    source.start();
    source.pumpOnce(); // the first grab copies the whole frame
    std::vector<std::uint8_t> from(kFrameBytes, 0x5A), to(kFrameBytes, 0);
    double pump = 0, copy = 0;
    int row = 0;
    std::uint32_t colour = 1;
    for (auto _ : state) {
        if (oneRowChanged) {
            core.paint(0, row, kWidth, 1, colour++);
            row = (row + 7) % kHeight;
        }
        auto start = Clock::now();
        const auto marked = source.pumpOnce();
        benchmark::DoNotOptimize(marked);
        const double pumped = since(start);
        if (marked.has_value() != oneRowChanged) {
            state.SkipWithError("the grab marked the wrong thing");
            break;
        }
        source.frameBuffer()->takeDamage();
        start = Clock::now();
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::ClobberMemory();
        const double copied = since(start);
        state.SetIterationTime(pumped);
        pump += pumped;
        copy += copied;
    }
    state.counters["memcpy_ms"] = copy / double(state.iterations()) * 1000;
    state.counters["cost_x_memcpy"] = pump / copy;
}

BENCHMARK(BM_PumpOnce)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("one_row_changed")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(bench::repetitions(7))
    ->ReportAggregatesOnly(true)
    ->MinTime(bench::minTime(0.3));

} // namespace

BENCHMARK_MAIN();

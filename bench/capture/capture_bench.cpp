// How long a grab of a 1920x1080 screen takes next to a plain memcpy of the same frame, both measured
// in this run. The target: a grab costs at most four memcpys.
#include "brief.h"
#include "vesk_core.h"
#include "xvfb.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 4;

void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> from(kFrameBytes, 0x42), to(kFrameBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
// Medians of a few repetitions, so that a moment of load on the machine does not make the figure.
BENCHMARK(BM_Memcpy)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(vesk::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

void BM_CaptureFrame(benchmark::State& state) {
    std::vector<uint8_t> frame(kFrameBytes, 0);
    VeskFrameInfo info{};
    for (auto _ : state) {
        if (vesk_capture_frame(frame.data(), frame.size(), &info) != static_cast<int64_t>(kFrameBytes)) {
            state.SkipWithError("the grab failed");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_CaptureFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(vesk::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

// Prints as usual and keeps each benchmark's time per iteration for the ratio: the median when the
// run is repeated, else the single run's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Iteration) {
                singles[name] = run.GetAdjustedRealTime();
            }
        }
    }
    std::optional<double> time(const std::string& name) const {
        if (const auto it = medians.find(name); it != medians.end()) return it->second;
        if (const auto it = singles.find(name); it != singles.end()) return it->second;
        return std::nullopt;
    }

private:
    std::map<std::string, double> medians, singles;
};

bool call_ok(const char* method) {
    char* reply = vesk_call(method, "{}");
    const bool ok = std::strstr(reply, "\"ok\":true") != nullptr;
    if (!ok) std::fprintf(stderr, "%s: %s\n", method, reply);
    vesk_free(reply);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    vesk::test::Xvfb screen(kWidth, kHeight);
    ::setenv("DISPLAY", screen.display().c_str(), 1);
    if (!call_ok("capture.start")) return 1;

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    call_ok("capture.stop");

    const auto grab = reporter.time("BM_CaptureFrame"), copy = reporter.time("BM_Memcpy");
    if (!grab || !copy) return 1;
    const double ratio = *grab / *copy;
    std::printf("vesk_capture_frame / memcpy of a %dx%d frame: %.2fx (target: at most 4x)\n", kWidth, kHeight,
                ratio);
    return 0;
}

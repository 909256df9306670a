// How long a grab of a 1920x1080 screen takes next to a plain memcpy of the same frame, both measured
// in this run. The target: a grab costs at most four memcpys.
#include "vesk_core.h"
#include "xvfb.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints as usual and keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> times;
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

    const auto grab = reporter.times.find("BM_CaptureFrame"), copy = reporter.times.find("BM_Memcpy");
    if (grab == reporter.times.end() || copy == reporter.times.end()) return 1;
    const double ratio = grab->second / copy->second;
    std::printf("vesk_capture_frame / memcpy of a %dx%d frame: %.2fx (target: at most 4x)\n", kWidth, kHeight,
                ratio);
    return 0;
}

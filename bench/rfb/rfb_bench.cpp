// Speed of the protocol engine on a 1920 x 1080 picture. Every figure is measured beside a memcpy of the
// same bytes in the same iterations and reported as a ratio: speed_x_memcpy (throughput, higher is
// better) or cost_x_memcpy (time, lower is better). Run with the default repetitions: the median row is
// the figure.
#include "brief.h"
#include "desktop_frame.h"
#include "qt_bench_main.h"
#include "rfb/encoders.h"
#include "rfb/pixel_format.h"
#include "rfb/rfb_host.h"
#include "rfb/rfb_viewer.h"
#include "rfb/rfb_writer.h"
#include "rfb/update_decoder.h"
#include "rfb_test_support.h"
#include "stopwatch.h"
#include "support/async_test.h"

#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <vector>

using namespace vesk;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr RfbRect kFull{0, 0, kWidth, kHeight};
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 4;

using bench::Clock;
using bench::since;

// Copies a frame's worth of bytes between two buffers of its own, for the comparison.
class Memcpy {
public:
    Memcpy() : _from(kFrameBytes, 0x5A), _to(kFrameBytes, 0) {}
    double run() {
        const auto start = Clock::now();
        std::memcpy(_to.data(), _from.data(), kFrameBytes);
        benchmark::ClobberMemory();
        return since(start);
    }

private:
    std::vector<std::uint8_t> _from;
    std::vector<std::uint8_t> _to;
};

// Sums of the operation's and memcpy's times over the iterations, turned into counters at the end.
struct Tally {
    double op = 0;
    double copy = 0;
    void add(benchmark::State& state, double opSeconds, double copySeconds) {
        state.SetIterationTime(opSeconds);
        op += opSeconds;
        copy += copySeconds;
    }
    void report(benchmark::State& state, bool cost) const {
        state.counters["memcpy_ms"] = copy / double(state.iterations()) * 1000;
        state.counters[cost ? "cost_x_memcpy" : "speed_x_memcpy"] = cost ? op / copy : copy / op;
    }
};

RfbFrameBuffer& desktop() {
    static RfbFrameBuffer fb = [] {
        RfbFrameBuffer f(kWidth, kHeight);
        bench::paintDesktop(f);
        return f;
    }();
    return fb;
}

RfbFrameBuffer& noise() {
    static RfbFrameBuffer fb = [] {
        RfbFrameBuffer f(kWidth, kHeight);
        bench::paintNoise(f, 1);
        return f;
    }();
    return fb;
}

// Picture 0 is the desktop, 1 the noise of a photo or video.
RfbFrameBuffer& picture(int which) {
    return which == 0 ? desktop() : noise();
}

QByteArray encode(bool hextile, int which = 0, QByteArray storage = {}) {
    RfbWriter w(std::move(storage));
    (hextile ? writeHextile : writeRaw)(w, picture(which), kFull, PixelFormat::standard());
    return w.take();
}

// Builds into the memory of the last result, as the host does with its last update.
double timeEncode(bool hextile, int which = 0) {
    static QByteArray last;
    const auto start = Clock::now();
    last = encode(hextile, which, std::move(last));
    const double took = since(start);
    benchmark::DoNotOptimize(last.data());
    return took;
}

// Decodes one prepared payload into a viewer-side picture; the payload is handed over before the clock
// starts, as the socket would have delivered it.
struct Decoding {
    std::shared_ptr<RfbInbox> inbox = std::make_shared<RfbInbox>();
    RfbFrameBuffer fb{kWidth, kHeight};
    RfbUpdateDecoder decoder{fb, RfbCursor(*inbox), PixelFormat::standard()};

    double run(const QByteArray& payload, int encoding) {
        inbox->add(payload);
        const auto start = Clock::now();
        test::runAsync(decoder.apply(kFull, encoding));
        return since(start);
    }
};

void warmUp(const std::function<void()>& f) {
    for (int i = 0; i < 3; ++i)
        f();
}

void BM_RawEncode(benchmark::State& state) {
    Memcpy copy;
    Tally tally;
    warmUp([&] { timeEncode(false), copy.run(); });
    for (auto _ : state)
        tally.add(state, timeEncode(false), copy.run());
    tally.report(state, false);
    state.SetBytesProcessed(qint64(kFrameBytes) * state.iterations());
}

void BM_RawDecode(benchmark::State& state) {
    const QByteArray payload = encode(false);
    Decoding d;
    Memcpy copy;
    Tally tally;
    warmUp([&] { d.run(payload, RfbEncoding::raw), copy.run(); });
    for (auto _ : state)
        tally.add(state, d.run(payload, RfbEncoding::raw), copy.run());
    tally.report(state, false);
    state.SetBytesProcessed(qint64(kFrameBytes) * state.iterations());
}

void BM_HextileEncode(benchmark::State& state) {
    const int which = int(state.range(0));
    Memcpy copy;
    Tally tally;
    warmUp([&] { timeEncode(true, which), copy.run(); });
    for (auto _ : state)
        tally.add(state, timeEncode(true, which), copy.run());
    tally.report(state, false);
    state.counters["bytes_x_raw"] = double(encode(true, which).size()) / double(encode(false, which).size());
    state.SetBytesProcessed(qint64(kFrameBytes) * state.iterations());
}

void BM_HextileDecode(benchmark::State& state) {
    const int which = int(state.range(0));
    const QByteArray hextile = encode(true, which);
    const QByteArray raw = encode(false, which);
    Decoding d;
    Memcpy copy;
    Tally tally;
    double rawTotal = 0;
    warmUp([&] { d.run(hextile, RfbEncoding::hextile), d.run(raw, RfbEncoding::raw), copy.run(); });
    for (auto _ : state) {
        tally.add(state, d.run(hextile, RfbEncoding::hextile), copy.run());
        rawTotal += d.run(raw, RfbEncoding::raw);
    }
    tally.report(state, false);
    state.counters["time_x_raw_decode"] = tally.op / rawTotal;
    state.SetBytesProcessed(qint64(kFrameBytes) * state.iterations());
}

// From markDirty on the host's picture to the viewer's decoded frame, through both drivers over a
// loopback connection. Two pictures take turns so that every update carries new pixels.
void fullUpdate(benchmark::State& state, bool desktopLike) {
    auto screen = std::make_shared<RfbFrameBuffer>(kWidth, kHeight);
    RfbFrameBuffer other(kWidth, kHeight);
    if (desktopLike) {
        bench::paintDesktop(*screen);
        bench::paintDesktop(other);
        // The same desktop in inverted colours: every pixel differs from the first picture.
        auto px = other.pixels();
        for (std::size_t i = 0; i < px.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                px[i + c] = std::uint8_t(~px[i + c]);
    } else {
        bench::paintNoise(*screen, 1);
        bench::paintNoise(other, 2);
    }
    test::Loopback link;
    RfbHost host(QStringLiteral("bench"), screen, {}, {});
    RfbViewer viewer;
    auto serving = host.serve(link.near.get(), link.nearInbox);
    auto watching = viewer.start(link.far.get(), link.farInbox);
    if (!test::waitUntil([&] { return viewer.frames() == 1; }, 10000)) {
        state.SkipWithError("the first update did not arrive");
        return;
    }
    Memcpy copy;
    Tally tally;
    auto once = [&] {
        // Swap the pictures outside the clock.
        std::vector<std::uint8_t> held(screen->pixels().begin(), screen->pixels().end());
        std::memcpy(screen->pixels().data(), other.pixels().data(), kFrameBytes);
        std::memcpy(other.pixels().data(), held.data(), kFrameBytes);
        QEventLoop loop;
        viewer.onFrame = [&loop](qint64) { loop.quit(); };
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        const auto start = Clock::now();
        screen->markDirty(kFull);
        loop.exec();
        return since(start);
    };
    warmUp([&] { once(), copy.run(); });
    for (auto _ : state)
        tally.add(state, once(), copy.run());
    tally.report(state, true);
    const bool same =
        std::equal(screen->pixels().begin(), screen->pixels().end(), viewer.frameBuffer()->pixels().begin());
    if (!same) state.SkipWithError("the viewer's picture differs from the host's");
    state.counters["viewer_inbox_kib"] = double(link.farInbox->capacity()) / 1024;
    state.counters["frame_mib"] = double(kFrameBytes) / (1024 * 1024);
    state.counters["wire_mib"] = double(host.bytesSent()) / double(host.framesSent()) / (1024 * 1024);
    host.stop();
    test::reasonOf(std::move(serving), [&] { host.stop(); });
    test::reasonOf(std::move(watching), [&] { viewer.close(); });
}

void BM_FullUpdateDesktop(benchmark::State& state) {
    fullUpdate(state, true);
}
void BM_FullUpdateNoise(benchmark::State& state) {
    fullUpdate(state, false);
}

void configure(benchmark::internal::Benchmark* b) {
    b->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(bench::repetitions(7))
        ->ReportAggregatesOnly(true)
        ->MinTime(bench::minTime(0.3));
}

BENCHMARK(BM_RawEncode)->Apply(configure);
BENCHMARK(BM_RawDecode)->Apply(configure);
BENCHMARK(BM_HextileEncode)->Arg(0)->Arg(1)->ArgName("noise")->Apply(configure);
BENCHMARK(BM_HextileDecode)->Arg(0)->Arg(1)->ArgName("noise")->Apply(configure);
BENCHMARK(BM_FullUpdateDesktop)->Apply(configure);
BENCHMARK(BM_FullUpdateNoise)->Apply(configure);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithApp(argc, argv);
}

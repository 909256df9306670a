// Speed of the remote screen on a 1920 x 1080 picture, on Qt's offscreen platform.
//
// BM_VersionToPainted: from a new frame-buffer version to the picture painted in the window (the
// conversion on its later turn, then the paint of the box), beside a memcpy of the frame in the same
// iterations: cost_x_memcpy, lower is better. The window is either the picture's own size or the
// client's 1280 x 720, where the picture is averaged down to the box's size as it is converted.
//
// BM_InputDuringUpdates: a host on a thread of its own sends a whole new 1920 x 1080 picture 45 times a
// second to a real RfbViewer, whose every update refreshes the remote screen as the window does, while
// pointer drags are posted to the screen's box every few milliseconds. A pointer event's time to go out is
// from its posting to the viewer's send; its latency, from its posting to the host reading it. The frame
// interval is 1/45 s. low_delay:1 turns Nagle's algorithm off on the viewer's socket.
#include "brief.h"
#include "desktop_frame.h"
#include "qt_bench_main.h"
#include "rfb/encoders.h"
#include "rfb/pixel_format.h"
#include "rfb/rfb_messages.h"
#include "rfb/rfb_socket.h"
#include "rfb/rfb_viewer.h"
#include "rfb/rfb_writer.h"
#include "rfb_test_support.h"
#include "scripted_host.h"
#include "stopwatch.h"
#include "support/async_test.h"
#include "ui/remote_screen.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

using namespace vesk;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 4;
using bench::Clock;
using bench::since;

double memcpyOnce(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& from) {
    const auto start = Clock::now();
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::ClobberMemory();
    return since(start);
}

// Counts the paints of a widget.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void BM_VersionToPainted(benchmark::State& state) {
    const QSize window = state.range(0) ? QSize(1280, 720) : QSize(kWidth, kHeight);
    auto frameBuffer = std::make_shared<RfbFrameBuffer>(kWidth, kHeight);
    bench::paintDesktop(*frameBuffer);
    std::vector<std::uint8_t> other(frameBuffer->pixels().begin(), frameBuffer->pixels().end());
    for (std::size_t i = 0; i < other.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            other[i + c] = std::uint8_t(~other[i + c]);
    std::vector<std::uint8_t> copyFrom(kFrameBytes, 0x5A), copyTo(kFrameBytes, 0);

    RemoteScreen screen({}, frameBuffer);
    screen.resize(window);
    screen.show();
    PaintCounter counter;
    screen.box()->installEventFilter(&counter);
    auto once = [&] {
        // The viewer's writing of the pixels is not part of the figure.
        std::swap_ranges(other.begin(), other.end(), frameBuffer->pixels().begin());
        frameBuffer->advanceVersion();
        const int before = counter.paints;
        const auto start = Clock::now();
        screen.refresh();
        while (counter.paints == before)
            QCoreApplication::processEvents();
        return since(start);
    };
    for (int i = 0; i < 5; ++i)
        once(), memcpyOnce(copyTo, copyFrom);
    double op = 0, copy = 0;
    for (auto _ : state) {
        const double t = once();
        state.SetIterationTime(t);
        op += t;
        copy += memcpyOnce(copyTo, copyFrom);
    }
    state.counters["memcpy_ms"] = copy / double(state.iterations()) * 1000;
    state.counters["cost_x_memcpy"] = op / copy;
    state.counters["scale"] = screen.scale();
}

// One full-frame Raw update in the standard pixel format.
QByteArray rawUpdate(const RfbFrameBuffer& picture) {
    RfbWriter w;
    RfbFramebufferUpdate{1}.write(w);
    writeRectangle(w, picture, {{0, 0, picture.width(), picture.height()}, RfbEncoding::raw},
                   PixelFormat::standard());
    return w.take();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

void BM_InputDuringUpdates(benchmark::State& state) {
    constexpr double kRate = 45;
    const std::chrono::milliseconds kRun = bench::span(std::chrono::seconds(3));
    RfbFrameBuffer a(kWidth, kHeight), b(kWidth, kHeight);
    bench::paintDesktop(a);
    bench::paintNoise(b, 7);
    for (auto _ : state) {
        bench::ScriptedHost host(kWidth, kHeight, {rawUpdate(a), rawUpdate(b)}, kRate);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, host.port());
        // Nagle's algorithm holds a small write back while earlier bytes wait for their acknowledgement.
        if (state.range(0)) socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        RfbViewer viewer;
        auto running = viewer.start(&socket, attachInbox(socket));
        std::unique_ptr<RemoteScreen> screen;
        std::vector<Clock::time_point> posted, sent;
        viewer.onFrame = [&](qint64) {
            if (!screen && viewer.frameBuffer()) {
                screen = std::make_unique<RemoteScreen>(RemoteInput{[&](const RfbPointer& pointer) {
                                                                        sent.push_back(Clock::now());
                                                                        viewer.sendPointer(pointer);
                                                                    },
                                                                    {}},
                                                        viewer.frameBuffer());
                screen->resize(1280, 720);
                screen->show();
            }
            if (screen) screen->refresh();
        };
        // A drag across the picture, one move every 4 ms, while the updates come.
        QTimer drag;
        drag.setInterval(4);
        int step = 0;
        QObject::connect(&drag, &QTimer::timeout, [&] {
            if (!screen || !screen->box()->isVisible()) return;
            const QPointF at(10 + step % 1000, 10 + step % 500);
            ++step;
            posted.push_back(Clock::now());
            QCoreApplication::postEvent(
                screen->box(),
                new QMouseEvent(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier));
        });
        drag.start();
        const auto start = Clock::now();
        test::waitUntil([&] { return Clock::now() - start > kRun; }, int(kRun.count() + 1000));
        drag.stop();
        test::waitUntil([&] { return host.pointerArrivals().size() >= posted.size(); }, 2000);
        const double seconds = since(start);
        state.SetIterationTime(seconds);

        const auto arrivals = host.pointerArrivals();
        std::vector<double> latencies, outgoing;
        for (std::size_t i = 0; i < std::min(arrivals.size(), posted.size()); ++i)
            latencies.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - posted[i]).count());
        for (std::size_t i = 0; i < std::min(sent.size(), posted.size()); ++i)
            outgoing.push_back(std::chrono::duration<double, std::milli>(sent[i] - posted[i]).count());
        const double interval = 1000 / kRate;
        state.counters["updates_per_s"] = double(viewer.frames()) / seconds;
        state.counters["conversions_per_s"] = screen ? screen->decodes() / seconds : 0;
        state.counters["pointer_events"] = double(latencies.size());
        state.counters["lost_events"] = double(posted.size() - latencies.size());
        state.counters["latency_p50_ms"] = percentile(latencies, 0.5);
        state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
        state.counters["latency_max_ms"] = percentile(latencies, 1.0);
        state.counters["sent_p99_ms"] = percentile(outgoing, 0.99);
        state.counters["sent_max_ms"] = percentile(outgoing, 1.0);
        state.counters["frame_interval_ms"] = interval;
        state.counters["within_interval"] =
            latencies.empty() ? 0
                              : double(std::count_if(latencies.begin(), latencies.end(),
                                                     [&](double l) { return l <= interval; })) /
                                    double(latencies.size());
        viewer.close();
        test::waitUntil([&] { return running.isReady(); }, 2000);
        screen.reset();
    }
}

BENCHMARK(BM_VersionToPainted)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("client_window")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(bench::repetitions(7))
    ->ReportAggregatesOnly(true)
    ->MinTime(bench::minTime(0.3));
BENCHMARK(BM_InputDuringUpdates)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("low_delay")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(bench::repetitions(3));

} // namespace

int main(int argc, char** argv) {
    return bench::runWithApp(argc, argv);
}

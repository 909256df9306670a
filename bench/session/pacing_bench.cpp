// The shared screen at the rate it changes: a painter changes a region of a 1920 x 1080 Xvfb of this
// program's own 30 times a second, while the host (the screen source over the real core and the protocol
// host) serves it to a viewer in this process, over loopback. The host runs on the main thread, the viewer
// on a thread of its own and the painter on a third, so that the main thread's CPU time is the host's.
//
// Each change carries its number in two markers, one at the region's top and one at its bottom, painted
// as parts of the same change. Figures: the changes delivered of those painted (target at least 0.99 at the
// default 45 fps), updates a second, the latency from the end of a paint to the viewer's decoded picture
// holding it (median and p95; target p95 at most 25 ms), updates whose two markers name different changes
// (target none), and the host's CPU seconds per second while the region changes and while nothing does.
//
// Modes: window, a 640 x 400 window whose text scrolls up a line per change (a copy, a new line and the
// markers: several requests); noise, a 1280 x 720 region of fresh noise in one image per change, put in
// one XShmPutImage request as clients that draw large images do. Xlib would send an XPutImage of that
// size as 15 requests of at most 256 KB each, and a painter preempted between two of them pauses in the
// middle of its change, which no host can tell from a change that is done.
#include "async/spawn.h"
#include "brief.h"
#include "native/vesk_bridge.h"
#include "percentile.h"
#include "rfb/rfb_host.h"
#include "rfb/rfb_socket.h"
#include "rfb/rfb_viewer.h"
#include "session/screen_source.h"
#include "xvfb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <vector>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kChangesPerSecond = 30;
const std::chrono::milliseconds kBusy = bench::span(10s);
const std::chrono::milliseconds kIdle = bench::span(5s);
constexpr int kMarker = 8; // the markers' side in pixels

using Clock = std::chrono::steady_clock;

struct Region {
    int x, y, w, h;
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The loop sleeps while nothing happens, so that the host's CPU time is the host's own.
void spinFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

bool spinUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    QDeadlineTimer until(deadline);
    while (!cond() && !until.hasExpired())
        spinFor(5ms);
    return cond();
}

// The colour of change n's markers; the low byte tells a marker from the picture around it.
unsigned long markerColour(int n) {
    return (unsigned long)(n & 0xFFFF) << 8 | 0x5A;
}
std::optional<int> changeOf(quint32 rgb) {
    if ((rgb & 0xFF) != 0x5A) return std::nullopt;
    return int(rgb >> 8);
}

// Paints on a connection of its own, on a thread of its own, and keeps the time each change was done.
class Painter {
public:
    Painter(const std::string& display, bool noise) : _noise(noise) {
        _d = XOpenDisplay(display.c_str());
        _gc = XCreateGC(_d, DefaultRootWindow(_d), 0, nullptr);
        _region = noise ? Region{320, 180, 1280, 720} : Region{640, 340, 640, 400};
        fill(0, 0, kWidth, kHeight, 0x2B4F7A);
        fill(_region.x, _region.y, _region.w, _region.h, 0xF0F0F0);
        if (noise) shareImage();
        XSync(_d, False);
    }
    ~Painter() {
        stop();
        if (_image) {
            XShmDetach(_d, &_segment);
            shmdt(_segment.shmaddr);
            _image->data = nullptr; // the segment was never Xlib's to free
            XDestroyImage(_image);
        }
        XFreeGC(_d, _gc);
        XCloseDisplay(_d);
    }
    const Region& region() const { return _region; }
    // False when the noise image could not be shared with the server.
    bool ready() const { return !_noise || _image != nullptr; }

    void start() {
        _running = true;
        _thread = std::thread([this] { loop(); });
    }
    void stop() {
        _running = false;
        if (_thread.joinable()) _thread.join();
    }
    // Changes done since the mark, and when change n was done, if it was.
    int paintedSince(int mark) const { return _last.load() - mark; }
    int last() const { return _last.load(); }
    std::optional<Clock::time_point> doneAt(int n) const {
        std::lock_guard lock(_mutex);
        const auto it = _done.find(n);
        return it == _done.end() ? std::nullopt : std::optional(it->second);
    }

private:
    void shareImage() {
        if (!XShmQueryExtension(_d)) return;
        XImage* image = XShmCreateImage(_d, DefaultVisual(_d, DefaultScreen(_d)), 24, ZPixmap, nullptr,
                                        &_segment, unsigned(_region.w), unsigned(_region.h));
        if (image == nullptr) return;
        _segment.shmid =
            shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        void* address = _segment.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(_segment.shmid, nullptr, 0);
        if (_segment.shmid >= 0) shmctl(_segment.shmid, IPC_RMID, nullptr); // goes once both sides detach
        if (address == reinterpret_cast<void*>(-1)) {
            XDestroyImage(image);
            return;
        }
        _segment.shmaddr = image->data = _pixels = static_cast<char*>(address);
        _segment.readOnly = True;
        XShmAttach(_d, &_segment);
        _image = image;
    }
    void fill(int x, int y, int w, int h, unsigned long rgb) {
        XSetForeground(_d, _gc, rgb);
        XFillRectangle(_d, DefaultRootWindow(_d), _gc, x, y, unsigned(w), unsigned(h));
    }
    void loop() {
        auto next = Clock::now();
        while (_running) {
            next += std::chrono::microseconds(1000000 / kChangesPerSecond);
            std::this_thread::sleep_until(next);
            const int n = _last.load() + 1;
            _noise ? paintNoise(n) : scrollWindow(n);
            XSync(_d, False);
            {
                std::lock_guard lock(_mutex);
                _done[n] = Clock::now();
            }
            _last = n;
        }
    }
    void paintNoise(int n) {
        auto* words = reinterpret_cast<std::uint32_t*>(_pixels);
        for (int i = 0; i < _region.w * _region.h; ++i) {
            _seed ^= _seed << 13;
            _seed ^= _seed >> 17;
            _seed ^= _seed << 5;
            words[i] = _seed & 0xFFFFFF;
        }
        for (int y = 0; y < kMarker; ++y)
            for (int x = 0; x < kMarker; ++x) {
                words[y * _region.w + x] = std::uint32_t(markerColour(n));
                words[(_region.h - 1 - y) * _region.w + x] = std::uint32_t(markerColour(n));
            }
        // The loop's XSync after the change keeps the next one out of the segment until the server read it.
        XShmPutImage(_d, DefaultRootWindow(_d), _gc, _image, 0, 0, _region.x, _region.y, unsigned(_region.w),
                     unsigned(_region.h), False);
    }
    // A terminal's scroll: the text moves up a line, a new line is written at the bottom.
    void scrollWindow(int n) {
        constexpr int kLine = 16;
        const Region& r = _region;
        fill(r.x, r.y, kMarker, kMarker, markerColour(n));
        XCopyArea(_d, DefaultRootWindow(_d), DefaultRootWindow(_d), _gc, r.x + kMarker, r.y + kLine,
                  unsigned(r.w - kMarker), unsigned(r.h - kLine), r.x + kMarker, r.y);
        fill(r.x + kMarker, r.y + r.h - kLine, r.w - kMarker, kLine, 0xF0F0F0);
        for (int c = 0; c < 70; ++c) {
            _seed ^= _seed << 13;
            _seed ^= _seed >> 17;
            _seed ^= _seed << 5;
            if (_seed % 5 == 0) continue; // a blank
            fill(r.x + 2 * kMarker + c * 8, r.y + r.h - kLine + 3, 6, 10, 0x202020 + (_seed & 0x3F));
        }
        fill(r.x, r.y + r.h - kMarker, kMarker, kMarker, markerColour(n));
    }

    bool _noise;
    Display* _d;
    GC _gc;
    Region _region;
    char* _pixels = nullptr;
    XImage* _image = nullptr;
    XShmSegmentInfo _segment{};
    std::uint32_t _seed = 2463534242u;
    std::thread _thread;
    std::atomic<bool> _running{false};
    std::atomic<int> _last{0};
    mutable std::mutex _mutex;
    std::map<int, Clock::time_point> _done;
};

// The viewer on a thread of its own: what it saw of the painter's changes.
class ViewerSide {
public:
    ViewerSide(quint16 port, const Painter& painter) : _painter(painter) {
        _thread.start();
        _context.moveToThread(&_thread);
        QMetaObject::invokeMethod(&_context, [this, port] { open(port); });
    }
    ~ViewerSide() {
        QMetaObject::invokeMethod(
            &_context, [this] { _viewer.close(); }, Qt::BlockingQueuedConnection);
        spinUntil([this] { return _ended.load(); }, 10s);
        QMetaObject::invokeMethod(
            &_context, [this] { _socket.reset(); }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }
    bool showing() const { return _frames.load() > 0; }

    struct Figures {
        qint64 updates = 0;
        int delivered = 0; // distinct changes seen whole, from the mark on
        int mixed = 0;
        std::vector<double> latencies;
    };
    // Starts counting from change mark on.
    void mark(int mark) {
        QMetaObject::invokeMethod(
            &_context,
            [this, mark] {
                _mark = mark;
                _figures = Figures{};
            },
            Qt::BlockingQueuedConnection);
    }
    Figures figures() {
        Figures copy;
        QMetaObject::invokeMethod(
            &_context, [&] { copy = _figures; }, Qt::BlockingQueuedConnection);
        return copy;
    }

private:
    void open(quint16 port) {
        _socket = std::make_unique<QTcpSocket>();
        _socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        _viewer.onFrame = [this](qint64) { seen(); };
        spawn(run());
    }
    QCoro::Task<> run() {
        if (!_socket->waitForConnected(5000)) {
            _ended = true;
            co_return;
        }
        co_await _viewer.start(_socket.get(), attachInbox(*_socket));
        _ended = true;
    }
    void seen() {
        ++_frames;
        ++_figures.updates;
        const auto& fb = _viewer.frameBuffer();
        const Region& r = _painter.region();
        const auto top = changeOf(fb->rgbAt(r.x + 1, r.y + 1));
        const auto bottom = changeOf(fb->rgbAt(r.x + 1, r.y + r.h - 2));
        if (!top || !bottom || *top <= _mark) return;
        if (*top != *bottom) {
            ++_figures.mixed;
            return;
        }
        if (*top <= _lastWhole) return;
        _lastWhole = *top;
        ++_figures.delivered;
        if (const auto done = _painter.doneAt(*top))
            _figures.latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - *done).count());
    }

    const Painter& _painter;
    QThread _thread;
    QObject _context;
    std::unique_ptr<QTcpSocket> _socket;
    RfbViewer _viewer;
    std::atomic<bool> _ended{false};
    std::atomic<qint64> _frames{0};
    int _mark = 0;
    int _lastWhole = 0;
    Figures _figures;
};

void BM_Pacing(benchmark::State& state) {
    static test::Xvfb xvfb(kWidth, kHeight);
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    const bool noise = state.range(0) != 0;
    const int fps = int(state.range(1));
    static auto bridge = VeskBridge::open(QStringLiteral(VESK_CORE_PATH));
    for (auto _ : state) {
        Painter painter(xvfb.display(), noise);
        if (!painter.ready()) {
            state.SkipWithError("the painter's display does not share an image (MIT-SHM)");
            break;
        }
        ScreenSource screen(*bridge, fps, {});
        screen.start();
        screen.pumpOnce();
        RfbHost host(
            QStringLiteral("bench"), screen.frameBuffer(), [](const RfbInput&) {}, [](const QString&) {});
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost);
        ViewerSide viewer(listener.serverPort(), painter);
        if (!spinUntil([&] { return listener.hasPendingConnections(); }, 10s)) {
            state.SkipWithError("the viewer did not connect");
            break;
        }
        std::unique_ptr<QTcpSocket> socket(listener.nextPendingConnection());
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QCoro::Task<QString> serving = host.serve(socket.get(), attachInbox(*socket));
        QCoro::Task<> pacing = screen.run();
        if (!spinUntil([&] { return viewer.showing(); }, 10s)) {
            state.SkipWithError("the viewer saw no picture");
            break;
        }

        painter.start();
        spinFor(bench::span(1s)); // into the rhythm
        const int mark = painter.last();
        viewer.mark(mark);
        double cpu = threadCpuSeconds();
        auto started = Clock::now();
        spinFor(kBusy);
        const double busySeconds = std::chrono::duration<double>(Clock::now() - started).count();
        const double busyCpu = threadCpuSeconds() - cpu;
        painter.stop();
        const int painted = painter.paintedSince(mark);
        spinFor(bench::span(1s)); // the last changes go out, the pauses grow
        const ViewerSide::Figures seen = viewer.figures();

        cpu = threadCpuSeconds();
        started = Clock::now();
        spinFor(kIdle);
        const double idleSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        const double idleCpu = threadCpuSeconds() - cpu;

        screen.stop();
        host.stop();
        spinUntil([&] { return serving.isReady() && pacing.isReady(); }, 10s);

        state.SetIterationTime(busySeconds);
        state.counters["delivered_x_painted"] = painted > 0 ? double(seen.delivered) / painted : 0;
        state.counters["updates_per_s"] = double(seen.updates) / busySeconds;
        state.counters["latency_median_ms"] = bench::percentile(seen.latencies, 0.5);
        state.counters["latency_p95_ms"] = bench::percentile(seen.latencies, 0.95);
        state.counters["mixed_updates"] = seen.mixed;
        state.counters["host_cpu_busy_s_per_s"] = busyCpu / busySeconds;
        state.counters["host_cpu_idle_s_per_s"] = idleCpu / idleSeconds;
    }
}

BENCHMARK(BM_Pacing)
    ->ArgNames({"noise", "fps"})
    ->Args({0, 45})
    ->Args({1, 45})
    ->Args({0, 60})
    ->Args({1, 60})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(bench::repetitions(3))
    ->ReportAggregatesOnly(!bench::brief())
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    XInitThreads(); // the painter's connection lives on a thread of its own
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

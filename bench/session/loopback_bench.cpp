// A whole session on one machine: a host that shares a 1920 x 1080 Xvfb screen at 45 fps through the
// real core, in a process of its own (so that its CPU time is its own), and a viewer in this process,
// brokered by the development broker over loopback. A helper draws a moving window-sized rectangle in a
// new colour 60 times a second; the viewer reads the colour back at a point the rectangle always covers.
// Figures: frames delivered to the viewer per second (target at least 0.9 x 45), the host's CPU time per
// frame, and the latency from a change drawn on the X screen to the viewer's frame buffer holding it
// (median and 95th percentile; target median at most two frame intervals, 44 ms).
//
// The host runs as this program again, started with --host <broker port> <token> <session id>; it reads
// "mark" (start counting) and the end of its input (stop), and prints its frames and CPU time.
#include "api/server_api.h"
#include "brief.h"
#include "native/vesk_bridge.h"
#include "percentile.h"
#include "session/host_session.h"
#include "session/viewer_session.h"
#include "xvfb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <X11/Xlib.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <dev_broker.h>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 45;
constexpr int kRectWidth = 640;
constexpr int kRectHeight = 480;
constexpr int kRectTop = 300;
constexpr int kTravel = 600;          // the rectangle's left edge goes from 0 to this and back
constexpr int kProbeX = kTravel + 20; // always inside the rectangle
constexpr int kProbeY = kRectTop + kRectHeight / 2;
const std::chrono::milliseconds kMeasured = bench::span(6s);

bool spinUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    QDeadlineTimer until(deadline);
    while (!cond() && !until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return cond();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The host's process: shares the screen until its input ends.
int runHost(int argc, char** argv) {
    if (argc < 5) return 2;
    QCoreApplication app(argc, argv);
    const ServerTarget target(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), quint16(atoi(argv[2])));
    ServerApi api(target);
    api.setToken(QString::fromLatin1(argv[3]));
    auto bridge = VeskBridge::open(QStringLiteral(VESK_CORE_PATH));
    // Input allowed, as the default access settings have it.
    HostSession host(api, *bridge,
                     HostSessionSetup{.desktopName = QStringLiteral("bench"),
                                      .fps = kFps,
                                      .privateIps = {QStringLiteral("127.0.0.1")},
                                      .sessionId = QString::fromLatin1(argv[4]),
                                      .inputAllowed = true});
    double cpuAtMark = 0;
    qint64 framesAtMark = 0;
    bool ended = false;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            cpuAtMark = cpuSeconds();
            framesAtMark = host.rfbHost() ? host.rfbHost()->framesSent() : 0;
            return;
        }
        input.setEnabled(false);
        const qint64 frames = (host.rfbHost() ? host.rfbHost()->framesSent() : 0) - framesAtMark;
        std::printf("frames=%lld cpu=%.6f\n", static_cast<long long>(frames), cpuSeconds() - cpuAtMark);
        std::fflush(stdout);
        [](HostSession& h) -> QCoro::Task<> { co_await h.stop(); }(host);
    });
    auto sharing = [](HostSession& h, bool& done) -> QCoro::Task<> {
        try {
            co_await h.share();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "share failed: %s\n", e.what());
        }
        done = true;
        QCoreApplication::quit();
    }(host, ended);
    if (!ended) app.exec();
    return 0;
}

// The rectangle's animation on the X screen, with the time each colour was drawn.
class Animator {
public:
    explicit Animator(const std::string& display) : _d(XOpenDisplay(display.c_str())) {
        _gc = XCreateGC(_d, DefaultRootWindow(_d), 0, nullptr);
        fill(0, 0, kWidth, kHeight, 0x2B4F7A);
        XSync(_d, False);
        QObject::connect(&_timer, &QTimer::timeout, [this] { step(); });
        _timer.setTimerType(Qt::PreciseTimer);
    }
    ~Animator() {
        XFreeGC(_d, _gc);
        XCloseDisplay(_d);
    }
    void start() { _timer.start(1000 / 60); }
    void stop() { _timer.stop(); }
    // The step whose colour this is, if it is one.
    static std::optional<int> stepOf(quint32 rgb) {
        if ((rgb & 0xFF) != 0x5A) return std::nullopt;
        return int(rgb >> 8);
    }
    std::optional<qint64> drawnAt(int step) const {
        const auto it = _drawn.find(step);
        return it == _drawn.end() ? std::nullopt : std::optional<qint64>(it->second);
    }
    QElapsedTimer clock;

private:
    static quint32 colourOf(int step) { return quint32(step & 0xFFFF) << 8 | 0x5A; }
    void fill(int x, int y, int w, int h, unsigned long rgb) {
        XSetForeground(_d, _gc, rgb);
        XFillRectangle(_d, DefaultRootWindow(_d), _gc, x, y, unsigned(w), unsigned(h));
    }
    void step() {
        const int next = _step + 1;
        const int phase = (next * 10) % (2 * kTravel);
        const int left = phase < kTravel ? phase : 2 * kTravel - phase;
        // Uncover what the old position leaves, then draw the new one, in one go.
        fill(_left, kRectTop, kRectWidth, kRectHeight, 0x2B4F7A);
        fill(left, kRectTop, kRectWidth, kRectHeight, colourOf(next));
        XSync(_d, False);
        _drawn[next] = clock.nsecsElapsed();
        _left = left;
        _step = next;
    }
    Display* _d;
    GC _gc;
    QTimer _timer;
    int _step = 0;
    int _left = 0;
    std::map<int, qint64> _drawn;
};

void BM_LoopbackSession(benchmark::State& state) {
    static test::Xvfb xvfb(kWidth, kHeight);
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    for (auto _ : state) {
        dev::DevBroker broker;
        broker.listen();
        const dev::FakeClient hostMachine = broker.addFakeClient(QStringLiteral("desk"));
        const dev::FakeClient viewerMachine = broker.addFakeClient(QStringLiteral("laptop"));
        ServerApi api(ServerTarget(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), broker.port()));
        api.setToken(viewerMachine.token);
        Animator animator(xvfb.display());

        ViewerSession viewer(hostMachine.address, api, 5900, {}, {}, {{"fps", kFps}},
                             {QStringLiteral("127.0.0.1")});
        std::vector<double> latencies;
        int lastSeen = 0;
        viewer.viewer().onFrame = [&](qint64) {
            const auto& fb = viewer.viewer().frameBuffer();
            const std::optional<int> seen = Animator::stepOf(fb->rgbAt(kProbeX, kProbeY));
            if (!seen || *seen <= lastSeen) return;
            const auto drawn = animator.drawnAt(*seen);
            if (!drawn) return; // a colour left from an earlier run
            lastSeen = *seen;
            latencies.push_back(double(animator.clock.nsecsElapsed() - *drawn) / 1e6);
        };
        bool watched = false;
        auto watching = [](ViewerSession& v, bool& done) -> QCoro::Task<> {
            try {
                co_await v.watch();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "watch failed: %s\n", e.what());
            }
            done = true;
        }(viewer, watched);

        QString id;
        spinUntil(
            [&] {
                for (const dev::SessionInfo& s : broker.sessions())
                    if (s.status == u"pending") id = s.id;
                return !id.isEmpty();
            },
            5s);
        broker.respondAsHost(id, true);
        QProcess hostProcess;
        hostProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        hostProcess.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--host"), QString::number(broker.port()), hostMachine.token, id});
        if (!spinUntil([&] { return viewer.viewer().frames() > 0; }, 20s)) {
            state.SkipWithError("the session did not start");
            hostProcess.kill();
            hostProcess.waitForFinished();
            [](ViewerSession& v) -> QCoro::Task<> {
                co_await v.stop(QStringLiteral("left the session"));
            }(viewer);
            spinUntil([&] { return watched; }, 20s);
            break;
        }

        animator.clock.start();
        animator.start();
        spinUntil([] { return false; }, bench::span(1s)); // settle into the rhythm
        latencies.clear();
        hostProcess.write("mark\n");
        const qint64 framesBefore = viewer.viewer().frames();
        QElapsedTimer measured;
        measured.start();
        spinUntil([] { return false; }, kMeasured);
        const double seconds = double(measured.nsecsElapsed()) / 1e9;
        const qint64 frames = viewer.viewer().frames() - framesBefore;
        hostProcess.closeWriteChannel();
        animator.stop();
        spinUntil([&] { return hostProcess.canReadLine(); }, 5s);
        const QByteArray report = hostProcess.readLine();
        long long hostFrames = 0;
        double hostCpu = 0;
        std::sscanf(report.constData(), "frames=%lld cpu=%lf", &hostFrames, &hostCpu);

        // The broker here answers the host's close report meanwhile, so the loop keeps turning.
        spinUntil([&] { return watched && hostProcess.state() == QProcess::NotRunning; }, 20s);
        state.SetIterationTime(seconds);
        state.counters["viewer_fps"] = double(frames) / seconds;
        state.counters["fps_x_target"] = double(frames) / seconds / kFps;
        state.counters["host_cpu_ms_per_frame"] = hostFrames > 0 ? hostCpu * 1000 / double(hostFrames) : 0;
        state.counters["latency_median_ms"] = bench::percentile(latencies, 0.5);
        state.counters["latency_p95_ms"] = bench::percentile(latencies, 0.95);
        state.counters["latency_samples"] = double(latencies.size());
    }
}

BENCHMARK(BM_LoopbackSession)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(bench::repetitions(3))
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--host") return runHost(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The screen source over a fake core: what it copies and marks, how it paces, what it says, and how it
// lets go of the viewer's input.
#include "fake_core.h"
#include "rfb_test_support.h"
#include "session/screen_source.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/qt_print.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

using namespace vesk;
using namespace std::chrono_literals;
using vesk::test::FakeCore;

namespace {

// Each test gets a 64x48 fake screen and a source on it at 20 fps that records everything it says.
struct ScreenSourceTest : ::testing::Test {
    FakeCore core{64, 48};
    std::unique_ptr<VeskBridge> bridge = core.bridge();
    QStringList said;
    ScreenSource source{*bridge, 20, [this](const QString& text) { said << text; }};

    // Started, with the first (whole) frame taken.
    void started() {
        source.start();
        ASSERT_EQ(source.pumpOnce(), (RfbRect{0, 0, 64, 48}));
        source.frameBuffer()->takeDamage();
        said.clear();
    }
    bool showsScreen() const { return shows(source); }
    // Compares the source's frame buffer against the fake screen byte for byte.
    bool shows(const ScreenSource& of) const {
        const auto fb = of.frameBuffer();
        return std::equal(fb->pixels().begin(), fb->pixels().end(), core.pixels().begin(),
                          core.pixels().end());
    }
};

TEST_F(ScreenSourceTest, StartMakesTheFrameBufferAndSaysWhatItShares) {
    // frameBuffer before start throws with this exact message; the rethrow lets EXPECT_THROW see
    // the exception.
    EXPECT_THROW(
        {
            try {
                source.frameBuffer();
            } catch (const StateError& e) {
                EXPECT_EQ(e.message(), "ScreenSource.start has not run, so there is no screen to serve");
                throw;
            }
        },
        StateError);
    EXPECT_EQ(source.pumpOnce(), std::nullopt) << "nothing to grab into before start";
    EXPECT_EQ(core.frameGrabs(), 0);

    source.start();
    EXPECT_EQ(source.frameBuffer()->width(), 64);
    EXPECT_EQ(source.frameBuffer()->height(), 48);
    EXPECT_EQ(said, QStringList{"sharing 64x48 through the fake backend"});
}

TEST_F(ScreenSourceTest, StartRefusesAScreenWithoutSizeAndSaysWhenInputWillNotWork) {
    // A zero width is refused with capture_failed; a later reply with a size but can_inject false
    // starts and warns about input instead.
    core.answer("capture.start", {{"backend", "x11"}, {"width", 0}, {"height", 48}});
    try {
        source.start();
        ADD_FAILURE() << "started on a 0x48 screen";
    } catch (const VeskBridgeException& e) {
        EXPECT_EQ(e.error(), "capture_failed");
        EXPECT_EQ(e.message(), "capture_failed: the screen reported 0x48");
    }
    core.answer("capture.start", {{"backend", "x11"}, {"width", 64}, {"height", 48}, {"can_inject", false}});
    source.start();
    EXPECT_EQ(
        said,
        QStringList{"sharing 64x48 through the x11 backend, but this seat will not accept injected input"});
}

TEST_F(ScreenSourceTest, MarksTheBoundingBoxOfChangedPixelsAndCopiesOnlyChangedRows) {
    started();
    // With nothing painted the pump marks nothing and counts one idle frame.
    EXPECT_EQ(source.pumpOnce(), std::nullopt);
    EXPECT_EQ(source.idleFrames(), 1);
    EXPECT_EQ(source.frameBuffer()->damage(), std::nullopt);

    struct Case {
        std::vector<std::pair<int, int>> pixels;
        RfbRect marked;
    };
    // Each case's mark is the bounding box of its pixels: for (10, 3) and (2, 7) it runs from x 2
    // to 10 and y 3 to 7, so 9 wide and 5 high.
    const Case cases[] = {
        {{{5, 9}}, {5, 9, 1, 1}},
        {{{10, 3}, {2, 7}}, {2, 3, 9, 5}},
        {{{0, 0}, {63, 47}}, {0, 0, 64, 48}},
        {{{63, 20}, {63, 21}}, {63, 20, 1, 2}},
    };
    // A new colour per case, so every painted pixel differs from what the buffer held before.
    std::uint32_t colour = 0x010203;
    for (const Case& c : cases) {
        for (auto [x, y] : c.pixels)
            core.paint(x, y, 1, 1, colour);
        colour += 0x111111;
        EXPECT_EQ(source.pumpOnce(), c.marked);
        EXPECT_EQ(source.idleFrames(), 0);
        EXPECT_EQ(source.frameBuffer()->takeDamage()->rect, c.marked);
        EXPECT_TRUE(showsScreen());
    }
}

TEST_F(ScreenSourceTest, WhereTheScreenReportsItsDrawingNothingElseIsGrabbedOrCompared) {
    started();
    const int grabs = core.frameGrabs();
    const std::uint32_t before = source.frameBuffer()->rgbAt(5, 5);
    core.paint(5, 5, 2, 2, 0xFF0000); // not reported (yet)
    // A report of no drawing means no grab at all, so even the pixel painted at (5, 5) is not
    // seen.
    core.answer("capture.damage", {{"reports", true}, {"changed", false}, {"quiet", true}});
    EXPECT_EQ(source.pumpOnce(), std::nullopt);
    EXPECT_EQ(core.frameGrabs(), grabs) << "nothing reported drawn, nothing grabbed";
    EXPECT_EQ(source.idleFrames(), 1);

    core.paint(30, 20, 4, 3, 0x00FF00);
    // The report reaches x 68, past the 64-wide screen, so it is clamped; inside it only the 4x3
    // painted block changed, and that alone is marked.
    core.answer("capture.damage", {{"reports", true},
                                   {"changed", true},
                                   {"quiet", true},
                                   {"x", 28},
                                   {"y", 18},
                                   {"width", 40},
                                   {"height", 10}});
    EXPECT_EQ(source.pumpOnce(), (RfbRect{30, 20, 4, 3})) << "the changed pixels inside the report, clamped";
    EXPECT_EQ(core.frameGrabs(), grabs + 1);
    EXPECT_EQ(source.frameBuffer()->rgbAt(31, 21), 0x00FF00u);
    EXPECT_EQ(source.frameBuffer()->rgbAt(5, 5), before) << "outside the report nothing is compared";
}

TEST_F(ScreenSourceTest, AResizeCopiesTheWholeFrameEvenWhenNothingElseChanged) {
    started();
    core.resize(32, 16); // every pixel of the new size is the old colour
    // A new size marks the whole new frame even though no pixel's colour changed.
    EXPECT_EQ(source.pumpOnce(), (RfbRect{0, 0, 32, 16}));
    EXPECT_EQ(source.frameBuffer()->width(), 32);
    EXPECT_EQ(source.frameBuffer()->takeDamage()->rect, (RfbRect{0, 0, 32, 16}));
    EXPECT_TRUE(showsScreen());
    EXPECT_EQ(source.pumpOnce(), std::nullopt);
}

TEST_F(ScreenSourceTest, EachFailureIsSaidOnceUntilAnotherOneIsSaid) {
    started();
    // Queues a grab that answers with this status; the other fields keep their defaults of the
    // screen's own size.
    const auto fail = [this](int status) { core.grabs.push_back({status}); };
    // Two equal failures in a row are said once; the success between them and the next failure
    // lets the same message be said again.
    fail(VESK_FRAME_FAILED);
    fail(VESK_FRAME_FAILED);
    EXPECT_EQ(source.pumpOnce(), std::nullopt);
    EXPECT_EQ(source.pumpOnce(), std::nullopt);
    core.paint(1, 1, 1, 1, 0xFFFFFF);
    EXPECT_EQ(source.pumpOnce(), (RfbRect{1, 1, 1, 1}));
    fail(VESK_FRAME_FAILED);
    source.pumpOnce();
    // 100 bytes against 64 x 48 x 4 = 12288 gets its own message, as does a 0x0 size.
    core.grabs.push_back({0, 64, 48, 100});
    source.pumpOnce();
    core.grabs.push_back({0, 0, 0});
    source.pumpOnce();
    fail(VESK_FRAME_FAILED);
    source.pumpOnce();
    EXPECT_EQ(said, (QStringList{"grab: failed: the fake screen went away",
                                 "grab: 100 bytes for a 12288 byte screen", "grab: the screen reported 0x0",
                                 "grab: failed: the fake screen went away"}));
    EXPECT_EQ(source.idleFrames(), 0) << "failed grabs leave the idle count as it was";
}

TEST_F(ScreenSourceTest, ABridgeFailureDuringTheGrabIsSaid) {
    // A failing capture.state reply during the pump is said with the grab prefix and yields no
    // rectangle.
    core.failWith("capture.state", "capture_not_started", "nothing runs");
    source.start();
    EXPECT_EQ(source.pumpOnce(), std::nullopt);
    EXPECT_EQ(said.last(), "grab: nothing runs");
}

TEST(ScreenSourcePacing, PausesDoubleWhileIdleUpToTheCap) {
    struct Case {
        int fps;
        std::vector<int> pauses; // after 0, 1, 2, ... unchanged grabs: the pace holds for three
    };
    // At 20 fps the pace is 1000 / 20 = 50 ms for idle counts 0 through 3, then doubles to 100 and
    // 200 and stops at 250; 60 fps rounds down to 16 ms; 1 fps falls to the 250 ms cap once it
    // backs off; the 2000 fps row starts at 1 ms and stops at 16 ms.
    const Case cases[] = {
        {20, {50, 50, 50, 50, 100, 200, 250, 250}},
        {60, {16, 16, 16, 16, 32, 64, 128, 250, 250}},
        {1, {1000, 1000, 1000, 1000, 250, 250}},
        {2000, {1, 1, 1, 1, 2, 4, 8, 16, 16, 16}},
    };
    for (const Case& c : cases)
        for (int idle = 0; idle < int(c.pauses.size()); ++idle)
            EXPECT_EQ(ScreenSource::pauseAfter(c.fps, idle, false).count(), c.pauses[idle])
                << c.fps << " fps after " << idle << " unchanged grabs";
    EXPECT_EQ(ScreenSource::pauseAfter(20, 3, true), 50ms) << "a grab that marked something keeps the pace";
}

// The grab loop on the manual clock: each turn, then the wait it asks for.
struct PacedRun {
    // The run's own clock, starting at kStart, so the source waits only as far as step advances
    // it.
    test::ManualClock clock{test::ManualClock::kStart};
    ScreenSource source;
    const Clock::Instant begin = clock.now();

    // No say callback here; the first whole frame is taken and its damage cleared before any step.
    PacedRun(VeskBridge& bridge, int fps) : source(bridge, fps, {}, clock) {
        source.start();
        source.pumpOnce();
        source.frameBuffer()->takeDamage();
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - begin);
    }
    // One turn and its wait; the wait.
    std::chrono::milliseconds step(bool* marked = nullptr) {
        const auto wait = source.turn();
        const bool changed = source.frameBuffer()->takeDamage().has_value();
        if (marked) *marked = changed;
        clock.advance(wait);
        return wait;
    }
};

TEST_F(ScreenSourceTest, ASourceSlowerThanTheCapIsFollowedAtItsOwnRateAndAStillOneBacksOff) {
    // 45 fps gives a 22 ms interval (1000 / 45 rounded down), while the screen changes every 33
    // ms.
    PacedRun run{*bridge, 45};
    const auto interval = 22ms;
    const auto period = 33ms;
    std::optional<std::chrono::milliseconds> pending; // when the change not yet grabbed was made
    int changes = 0, missed = 0;
    auto latest = 0ms;
    while (changes < 100) {
        const auto due = period * (changes + 1);
        if (run.elapsed() >= due) {
            if (pending) ++missed; // painted over before any grab saw it
            // A different pixel and colour each time, so every change is a real difference.
            core.paint(changes % 64, changes % 48, 1, 1, 0x102030u + std::uint32_t(changes));
            pending = due;
            ++changes;
        }
        // Read before the step, since step advances the clock by the wait.
        const auto grabbedAt = run.elapsed();
        bool marked = false;
        run.step(&marked);
        if (marked && pending) {
            latest = std::max(latest, grabbedAt - *pending);
            pending.reset();
        }
    }
    EXPECT_EQ(missed, 0) << "of 100 changes, one every 33 ms under a 45 fps cap";
    EXPECT_LE(latest, interval) << "a change waits at most one frame interval for its grab";

    std::vector<int> idle;
    // After the last change the screen stays still: the pace holds, then doubles up to the 250 ms
    // cap.
    for (int i = 0; i < 8; ++i)
        idle.push_back(int(run.step().count()));
    EXPECT_EQ(idle, (std::vector<int>{22, 22, 22, 44, 88, 176, 250, 250})) << "an unchanged screen";
}

// The smallest rectangle covering both: {1, 2, 3, 4} and {5, 0, 2, 2} give left 1, top 0, right 7
// and bottom 6, so {1, 0, 6, 6}.
RfbRect united(RfbRect a, RfbRect b) {
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return {left, top, std::max(a.x + a.w, b.x + b.w) - left, std::max(a.y + a.h, b.y + b.h) - top};
}

// The screen's damage reports as the X server gives them, scripted by time: each report widens what was
// drawn since the last grab and makes the next look not quiet.
struct ScriptedReports {
    FakeCore& core;
    std::map<std::chrono::milliseconds, RfbRect> reports; // at most one a millisecond is enough here
    std::optional<RfbRect> drawn;
    bool cameIn = false;
    std::uint32_t colour = 0x203040;

    // emplace keeps the first report at a given millisecond and drops any second one.
    void paint(std::chrono::milliseconds at, RfbRect area) { reports.emplace(at, area); }
    // Every report up to `now` comes in; then the answer the next look gets.
    void until(std::chrono::milliseconds now) {
        // Reports come in oldest first; each paints the fake screen and widens the drawn area.
        while (!reports.empty() && reports.begin()->first <= now) {
            const RfbRect r = reports.begin()->second;
            reports.erase(reports.begin());
            core.paint(r.x, r.y, r.w, r.h, ++colour);
            drawn = drawn ? united(*drawn, r) : r;
            cameIn = true;
        }
        // changed while anything drawn is still ungrabbed; quiet only when no report came since
        // the source last looked.
        FakeCore::Json look{{"reports", true}, {"changed", drawn.has_value()}, {"quiet", !cameIn}};
        if (drawn) look.update({{"x", drawn->x}, {"y", drawn->y}, {"width", drawn->w}, {"height", drawn->h}});
        core.answer("capture.damage", look);
    }
    // The test calls looked after a turn that asked capture.damage, and grabbed after one that
    // grabbed a frame.
    void looked() { cameIn = false; }
    void grabbed() { drawn.reset(); }
};

TEST_F(ScreenSourceTest, WithReportsAChangeIsGrabbedOnceItsReportsPauseAndNeverCloserThanTheCap) {
    PacedRun run{*bridge, 45};
    ScriptedReports screen{core};
    // A change may be grabbed no later than one look step plus the settle step after its last
    // report.
    const auto interval = 22ms, settled = 5ms + ScreenSource::kSettleStep; // a look step, then the settle
    std::vector<std::chrono::milliseconds> ends; // when each change's last report came
    for (int k = 1; k <= 100; ++k) {
        for (int part = 0; part < 4; ++part) // a paint of several requests, 1 ms apart
            screen.paint(33ms * k + 1ms * part, RfbRect{k % 60, part * 10, 4, 4});
        ends.push_back(33ms * k + 3ms);
    }
    // After the hundred changes come 100 ms of reports, one every millisecond, that never pause.
    const auto longPaint = 33ms * 102;
    for (auto t = 0ms; t < 100ms; t += 1ms)
        screen.paint(longPaint + t, RfbRect{10, 40, 8, 8});

    std::vector<std::chrono::milliseconds> grabs, waits;
    while (run.elapsed() < longPaint + 2s) {
        screen.until(run.elapsed());
        // Counts taken before the turn tell whether it looked and whether it grabbed.
        const int looks = core.count("capture.damage"), before = core.frameGrabs();
        const auto at = run.elapsed();
        waits.push_back(run.step());
        if (core.count("capture.damage") > looks) screen.looked();
        if (core.frameGrabs() > before) {
            screen.grabbed();
            grabs.push_back(at);
        }
    }

    // No two grabs are closer than the 22 ms interval.
    for (std::size_t i = 1; i < grabs.size(); ++i)
        EXPECT_GE(grabs[i] - grabs[i - 1], interval)
            << "grabs at " << grabs[i - 1].count() << " and " << grabs[i].count() << " ms";
    for (const auto end : ends) {
        const auto begin = end - 3ms;
        // The first grab at or after a change's first report must come after its last report, and
        // within the settle time of it.
        const auto next = std::lower_bound(grabs.begin(), grabs.end(), begin);
        ASSERT_NE(next, grabs.end());
        EXPECT_GE(*next, end) << "a grab in the middle of the paint at " << begin.count() << " ms";
        EXPECT_LE(*next - end, settled) << "the paint whose reports paused at " << end.count() << " ms";
    }
    // A paint whose reports never pause is still grabbed within one interval of its start.
    const auto first = std::lower_bound(grabs.begin(), grabs.end(), longPaint);
    ASSERT_NE(first, grabs.end());
    EXPECT_LE(*first - longPaint, interval) << "a paint whose reports keep coming waits at most one interval";
    EXPECT_TRUE(shows(run.source));
    EXPECT_EQ(std::vector(waits.end() - 4, waits.end()), std::vector(4, 250ms))
        << "a still screen is looked at only once its pause is over";
}

TEST_F(ScreenSourceTest, InputIsInjectedWhileRunningAndStopReleasesItOnce) {
    started();
    // A key press and a left-button pointer at (3, 4) each reach the core and count as input.
    source.handleInput(RfbKey{0x61, true});
    source.handleInput(RfbPointer{3, 4, 1});
    EXPECT_EQ(source.inputEvents(), 2);
    ASSERT_EQ(core.count("capture.key"), 1);
    // The key's call is second from last, since the pointer's call came after it.
    EXPECT_EQ(core.calls()[core.calls().size() - 2].params,
              (FakeCore::Json{{"keysym", 0x61}, {"press", true}}));
    EXPECT_EQ(core.calls().back().params, (FakeCore::Json{{"buttons", 1}, {"x", 3}, {"y", 4}}));

    // A failed injection is said and not counted.
    core.failWith("capture.pointer", "inject_failed", "no pointer here");
    source.handleInput(RfbPointer{5, 5, 0});
    EXPECT_EQ(source.inputEvents(), 2);
    EXPECT_EQ(said.last(), "input: no pointer here");

    // A second stop calls neither release nor stop again; the one release covered the key and the
    // button still down.
    source.stop();
    source.stop();
    EXPECT_EQ(core.count("capture.release"), 1);
    EXPECT_EQ(core.count("capture.stop"), 1);
    EXPECT_TRUE(said.contains("released 2 key(s) and button(s) the viewer was holding"));
    EXPECT_TRUE(core.heldKeys().empty());

    // After stop, input and grabs are ignored while the last frame buffer remains.
    source.handleInput(RfbKey{0x62, true});
    EXPECT_EQ(core.count("capture.key"), 1) << "nothing is injected after stop";
    EXPECT_EQ(source.inputEvents(), 2);
    EXPECT_EQ(source.pumpOnce(), std::nullopt) << "a late grab does nothing";
    EXPECT_TRUE(source.frameBuffer()) << "the frame buffer stays";
}

TEST_F(ScreenSourceTest, ReleaseAndStopFailuresAreSaid) {
    started();
    // Release runs before stop, and a failing release does not keep stop from running.
    core.failWith("capture.release", "release_failed", "stuck");
    core.failWith("capture.stop", "stop_failed", "busy");
    source.stop();
    EXPECT_EQ(said, (QStringList{"release: stuck", "stop: busy"}));
}

TEST_F(ScreenSourceTest, TheLoopGrabsUntilStopped) {
    // 1000 fps keeps the loop's waits short, so five grabs come quickly.
    ScreenSource quick{*bridge, 1000, {}};
    quick.start();
    // run starts the grab loop as a coroutine; after stop it ends, and runAsync drives it to that
    // end.
    QCoro::Task<> loop = quick.run();
    ASSERT_TRUE(vesk::test::waitUntil([this] { return core.frameGrabs() >= 5; }));
    quick.stop();
    vesk::test::runAsync(std::move(loop));
    const int grabs = core.frameGrabs();
    // Further turns of the event loop must bring no more grabs.
    vesk::test::runTurns(5);
    EXPECT_EQ(core.frameGrabs(), grabs);
}

} // namespace

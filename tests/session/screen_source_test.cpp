// The screen source over a fake core: what it copies and marks, how it paces, what it says, and how it
// lets go of the viewer's input.
#include "fake_core.h"
#include "rfb_test_support.h"
#include "session/screen_source.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace std::chrono_literals;
using vesk::test::FakeCore;

namespace {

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
    bool showsScreen() const {
        const auto fb = source.frameBuffer();
        return std::equal(fb->pixels().begin(), fb->pixels().end(), core.pixels().begin(),
                          core.pixels().end());
    }
};

TEST_F(ScreenSourceTest, StartMakesTheFrameBufferAndSaysWhatItShares) {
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
    EXPECT_EQ(source.pumpOnce(), std::nullopt);
    EXPECT_EQ(source.idleFrames(), 1);
    EXPECT_EQ(source.frameBuffer()->damage(), std::nullopt);

    struct Case {
        std::vector<std::pair<int, int>> pixels;
        RfbRect marked;
    };
    const Case cases[] = {
        {{{5, 9}}, {5, 9, 1, 1}},
        {{{10, 3}, {2, 7}}, {2, 3, 9, 5}},
        {{{0, 0}, {63, 47}}, {0, 0, 64, 48}},
        {{{63, 20}, {63, 21}}, {63, 20, 1, 2}},
    };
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
    core.answer("capture.damage", {{"reports", true}, {"changed", false}, {"quiet", true}});
    EXPECT_EQ(source.pumpOnce(), std::nullopt);
    EXPECT_EQ(core.frameGrabs(), grabs) << "nothing reported drawn, nothing grabbed";
    EXPECT_EQ(source.idleFrames(), 1);

    core.paint(30, 20, 4, 3, 0x00FF00);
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
    EXPECT_EQ(source.pumpOnce(), (RfbRect{0, 0, 32, 16}));
    EXPECT_EQ(source.frameBuffer()->width(), 32);
    EXPECT_EQ(source.frameBuffer()->takeDamage()->rect, (RfbRect{0, 0, 32, 16}));
    EXPECT_TRUE(showsScreen());
    EXPECT_EQ(source.pumpOnce(), std::nullopt);
}

TEST_F(ScreenSourceTest, EachFailureIsSaidOnceUntilAnotherOneIsSaid) {
    started();
    const auto fail = [this](int status) { core.grabs.push_back({status}); };
    fail(VESK_FRAME_FAILED);
    fail(VESK_FRAME_FAILED);
    EXPECT_EQ(source.pumpOnce(), std::nullopt);
    EXPECT_EQ(source.pumpOnce(), std::nullopt);
    core.paint(1, 1, 1, 1, 0xFFFFFF);
    EXPECT_EQ(source.pumpOnce(), (RfbRect{1, 1, 1, 1}));
    fail(VESK_FRAME_FAILED);
    source.pumpOnce();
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
    test::ManualClock clock{test::ManualClock::kStart};
    ScreenSource source;
    const Clock::Instant begin = clock.now();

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
            core.paint(changes % 64, changes % 48, 1, 1, 0x102030u + std::uint32_t(changes));
            pending = due;
            ++changes;
        }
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
    for (int i = 0; i < 8; ++i)
        idle.push_back(int(run.step().count()));
    EXPECT_EQ(idle, (std::vector<int>{22, 22, 22, 44, 88, 176, 250, 250})) << "an unchanged screen";
}

TEST_F(ScreenSourceTest, InputIsInjectedWhileRunningAndStopReleasesItOnce) {
    started();
    source.handleInput(RfbKey{0x61, true});
    source.handleInput(RfbPointer{3, 4, 1});
    EXPECT_EQ(source.inputEvents(), 2);
    ASSERT_EQ(core.count("capture.key"), 1);
    EXPECT_EQ(core.calls()[core.calls().size() - 2].params,
              (FakeCore::Json{{"keysym", 0x61}, {"press", true}}));
    EXPECT_EQ(core.calls().back().params, (FakeCore::Json{{"buttons", 1}, {"x", 3}, {"y", 4}}));

    core.failWith("capture.pointer", "inject_failed", "no pointer here");
    source.handleInput(RfbPointer{5, 5, 0});
    EXPECT_EQ(source.inputEvents(), 2);
    EXPECT_EQ(said.last(), "input: no pointer here");

    source.stop();
    source.stop();
    EXPECT_EQ(core.count("capture.release"), 1);
    EXPECT_EQ(core.count("capture.stop"), 1);
    EXPECT_TRUE(said.contains("released 2 key(s) and button(s) the viewer was holding"));
    EXPECT_TRUE(core.heldKeys().empty());

    source.handleInput(RfbKey{0x62, true});
    EXPECT_EQ(core.count("capture.key"), 1) << "nothing is injected after stop";
    EXPECT_EQ(source.inputEvents(), 2);
    EXPECT_EQ(source.pumpOnce(), std::nullopt) << "a late grab does nothing";
    EXPECT_TRUE(source.frameBuffer()) << "the frame buffer stays";
}

TEST_F(ScreenSourceTest, ReleaseAndStopFailuresAreSaid) {
    started();
    core.failWith("capture.release", "release_failed", "stuck");
    core.failWith("capture.stop", "stop_failed", "busy");
    source.stop();
    EXPECT_EQ(said, (QStringList{"release: stuck", "stop: busy"}));
}

TEST_F(ScreenSourceTest, TheLoopGrabsUntilStopped) {
    ScreenSource quick{*bridge, 1000, {}};
    quick.start();
    QCoro::Task<> loop = quick.run();
    ASSERT_TRUE(vesk::test::waitUntil([this] { return core.frameGrabs() >= 5; }));
    quick.stop();
    vesk::test::runAsync(std::move(loop));
    const int grabs = core.frameGrabs();
    vesk::test::runTurns(5);
    EXPECT_EQ(core.frameGrabs(), grabs);
}

} // namespace

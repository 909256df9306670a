// Whole sessions over a link that misbehaves: a forwarder stands for the host's own line, between the
// viewer and the host on the direct path and between the host and the relay on the other, and can slow the
// host's updates to a given rate, hold as much as a relay on the internet does, go silent or lose the
// host's side. Each side reads its own manual clock, moved in steps beside the forwarder's, with the
// product's intervals for the watches; only how often each side looks is shortened.
#include "fake_core.h"
#include "forwarder.h"
#include "session_fixture.h"
#include "support/manual_clock.h"

#include <iostream>

namespace vesk::test {
namespace {

enum class Path { direct, relay };

const char* nameOf(Path path) {
    return path == Path::direct ? "direct" : "over the relay";
}

class SessionLinkTest : public BrokerStage {
protected:
    static constexpr qint64 kSlowLink = 900'000 / 8; // 0.9 Mbit/s in bytes per second
    // What the forwarder holds per direction: a line's, or a relay's that takes a whole picture at once.
    static constexpr qint64 kLineBuffer = 64 * 1024;
    static constexpr qint64 kRelayBuffer = 8 * 1024 * 1024;

    FakeCore core{64, 48};
    std::unique_ptr<VeskBridge> bridge = core.bridge();
    SessionIntervals intervals = linkIntervals();
    ManualClock hostClock;
    ManualClock viewerClock;
    std::optional<Forwarder> link;
    QString id;
    std::optional<Running<ViewerSession>> watching;
    std::optional<Running<HostSession>> sharing;

    // The product's, so that a loaded machine cuts no wait of the road short; only the polls, the beat and
    // the watches' looks come often.
    static SessionIntervals linkIntervals() {
        SessionIntervals i;
        i.poll = 20ms;
        i.beat = 100ms;
        i.viewerCheck = 20ms;
        i.hostCheck = 20ms;
        return i;
    }

    // The direction of the host's updates through the forwarder, and the forwarder's side the host is on.
    Forwarder::Direction upload = Forwarder::toNear;
    Forwarder::Side hostSide = Forwarder::farSide;

    // Dials and shares over that path through a fresh forwarder holding bufferBytes each way, which passes
    // the host's updates at uploadRate bytes a second when one is given.
    void dialAndShare(Path path, std::optional<qint64> uploadRate = std::nullopt,
                      qint64 bufferBytes = kLineBuffer) {
        link.emplace(bufferBytes);
        upload = path == Path::direct ? Forwarder::toNear : Forwarder::toFar;
        hostSide = path == Path::direct ? Forwarder::farSide : Forwarder::nearSide;
        if (uploadRate) link->limit(upload, *uploadRate);
        dev::SessionSetup setup = broker.sessionDefaults();
        if (path == Path::direct) {
            setup.plan.order = {"lan"};
            setup.plan.candidates =
                Json::array({{{"address", "127.0.0.1"}, {"port", link->port()}, {"kind", "lan"}}});
        } else {
            // The host is told of the forwarder in place of the relay, and greets the relay through it (with
            // a greeting of this session's own: the relay takes it for the first session that has it).
            const QString greeting = QStringLiteral("VESK-RELAY-TEST host %1").arg(++dials);
            setup.plan.order = {"relay"};
            setup.relay.hostGreeting = greeting;
            broker.clearScripts();
            broker.script(
                dev::ScriptRule::on("POST", "/v1/relay/open")
                    .from(host.address)
                    .always()
                    .doing(dev::ScriptAction::json(200, {{"relay",
                                                          {{"host", "127.0.0.1"},
                                                           {"port", link->port()},
                                                           {"ticket", "unused"},
                                                           {"greeting", greeting.toStdString()}}}})));
            link->setTarget(broker.relayPort());
        }
        intervals.directWindow = path == Path::direct ? SessionIntervals().directWindow : 100ms;
        broker.setSessionDefaults(setup);
        hostSaid.clear();
        viewerSaid.clear();
        watching.emplace(makeViewer(intervals, viewerClock));
        id = acceptPending();
        sharing.emplace(makeHost(*bridge, id, intervals, 0, true, hostClock));
        if (path == Path::direct) link->setTarget(sharing->session->listeningPort());
    }
    // Until the host serves, the link passes at once what the greeting and the handshake need, on no
    // clock; from then on the picture comes at the link's rate.
    testing::AssertionResult serving() {
        if (runUntil(
                [this] {
                    link->step(10ms);
                    return sharing->session->rfbHost() && sharing->session->rfbHost()->framesSent() > 0;
                },
                30s)) {
            heardAt = hostClock.now();
            heardBytes = sharing->session->rfbHost()->bytesReceived();
            longestHush = {};
            // The host has had everything the viewer sent so far: its request came before the update.
            unsentOffset = heardBytes - watching->session->viewer().bytesSent();
            viewerWroteAt = viewerClock.now();
            QObject::connect(watching->session->connection()->socket.get(), &QIODevice::bytesWritten,
                             watching->session->connection()->socket.get(),
                             [this] { viewerWroteAt = viewerClock.now(); });
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "the host did not serve; " << words();
    }
    std::string words() const {
        return "the viewer said: " + viewerSaid.join(" | ").toStdString() +
               "; the host said: " + hostSaid.join(" | ").toStdString();
    }
    bool viewerShowsScreen() {
        const auto& fb = watching->session->viewer().frameBuffer();
        return fb && fb->width() == core.width() && fb->height() == core.height() &&
               std::equal(fb->pixels().begin(), fb->pixels().end(), core.pixels().begin());
    }
    bool ended() { return sharing->done() || watching->done(); }
    // Notes on the host's clock when the host last had bytes from the viewer, and the longest stretch
    // between two such times. Called only between two moves of the clock, with no turn of the loop since
    // the last one, it sees what the host's watch saw.
    void noteHeard() {
        const qint64 bytes = sharing->session->rfbHost() ? sharing->session->rfbHost()->bytesReceived() : 0;
        if (bytes == heardBytes) return;
        longestHush = std::max(longestHush, hostClock.now() - heardAt);
        heardAt = hostClock.now();
        heardBytes = bytes;
    }
    std::chrono::milliseconds sinceHeard() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(hostClock.now() - heardAt);
    }
    // The longest the host has gone without a byte from the viewer since it began to serve, now included.
    std::chrono::seconds longestSilence() {
        noteHeard();
        return std::chrono::duration_cast<std::chrono::seconds>(
            std::max(longestHush, hostClock.now() - heardAt));
    }
    void advance(std::chrono::milliseconds step) {
        noteHeard();
        hostClock.advance(step);
        viewerClock.advance(step);
        link->step(step);
    }
    // One second of a picture on its way: both clocks and the link move on, and the link carries what it
    // may meanwhile.
    void pictureSecond() {
        advance(1s);
        runUntil([this] { return link->allowance(upload) == 0 || viewerShowsScreen() || ended(); }, 5s);
        EXPECT_TRUE(spokeInTime());
    }
    // A viewer that has handed nothing to its socket for hostQuiet speaks before the clocks move on, and
    // the host has all it said: both waited for, so that how often the watches look, on the wall's time,
    // decides nothing.
    testing::AssertionResult spokeInTime() {
        const RfbViewer& viewer = watching->session->viewer();
        const RfbHost* host = sharing->session->rfbHost();
        const bool due = viewerClock.now() - viewerWroteAt >= intervals.hostQuiet;
        if (runUntil([&] {
                return ended() || ((!due || viewerWroteAt == viewerClock.now()) &&
                                   host->bytesReceived() - viewer.bytesSent() == unsentOffset);
            }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "the viewer has handed nothing to its socket for "
               << std::chrono::duration_cast<std::chrono::seconds>(viewerClock.now() - viewerWroteAt).count()
               << " s, or the host does not have all it sent";
    }
    // The share goes on with the screen unchanged: every 16 s the host refreshes a pixel and the viewer
    // gets it. False when either side ended meanwhile.
    bool idleFor(int periods) {
        for (int i = 0; i < periods; ++i) {
            const qint64 frames = watching->session->viewer().frames();
            advance(16s);
            if (!runUntil([&] { return watching->session->viewer().frames() > frames || ended(); }) ||
                ended())
                return false;
        }
        return true;
    }
    // Once the link passes nothing, the last bytes it still had on their way reach the host: what the host
    // has received stays the same while its watch looks several times. Counted in turns of the loop as
    // well as in time, so that a machine too busy to turn it does not pass for a settled one.
    bool settled() {
        qint64 last = -1;
        auto since = std::chrono::steady_clock::now();
        int steadyTurns = 0;
        return runUntil([&] {
            const RfbHost* host = sharing->session->rfbHost();
            if (!host || !host->running()) return true;
            const qint64 held = host->bytesReceived();
            const auto now = std::chrono::steady_clock::now();
            if (held != last) {
                since = now;
                steadyTurns = 0;
            } else {
                ++steadyTurns;
            }
            last = held;
            return steadyTurns >= 20 && now - since >= 5 * intervals.viewerCheck;
        });
    }
    Json closeReport(const char* role) { return BrokerStage::closeReport(id, role); }
    int dials = 0;
    Clock::Instant heardAt;
    qint64 heardBytes = 0;
    qint64 unsentOffset =
        0; // the host's count of bytes received less the viewer's of bytes sent, once all arrived
    Clock::Instant viewerWroteAt;
    Clock::Instant::duration longestHush{};
    void reset() {
        watching.reset();
        sharing.reset();
        link.reset();
    }
};

// A full picture of a photo-like screen takes a minute or more on a slow line, longer than either side's
// silence limit, and the viewer reads it all the while. At the slower rate the host's socket has handed the
// last of the picture to the kernel more than 45 s before the viewer has it; a relay that holds megabytes
// takes the whole picture from the host at once, so nothing on the host's machine shows the viewer's pace.
// The viewer speaks at least every 15 s all the same, and the share goes on.
TEST_F(SessionLinkTest, AViewerBehindASlowLinkIsKeptWhileThePictureMoves) {
    struct Case {
        Path path;
        qint64 bitsPerSecond;
        qint64 bufferBytes;
    };
    const Case cases[] = {
        {Path::direct, 900'000, kLineBuffer}, {Path::relay, 900'000, kLineBuffer},
        {Path::direct, 500'000, kLineBuffer}, {Path::relay, 500'000, kLineBuffer},
        {Path::relay, 500'000, kRelayBuffer},
    };
    core.resize(1600, 1000);
    core.noise();
    for (const Case& c : cases) {
        const std::string name = std::string(nameOf(c.path)) + " at " + std::to_string(c.bitsPerSecond) +
                                 " bit/s, " + std::to_string(c.bufferBytes / 1024) + " KiB held";
        SCOPED_TRACE(name);
        dialAndShare(c.path, c.bitsPerSecond / 8, c.bufferBytes);
        ASSERT_TRUE(serving());
        int seconds = 0;
        while (!viewerShowsScreen() && !ended() && seconds < 200) {
            pictureSecond();
            ++seconds;
        }
        ASSERT_TRUE(viewerShowsScreen()) << "after " << seconds << " s; " << words();
        EXPECT_GT(seconds, 50) << "the picture took longer than the silence limit";
        const std::chrono::seconds silence = longestSilence();
        EXPECT_LE(silence, intervals.hostQuiet) << "the viewer speaks at least every 15 s";
        EXPECT_TRUE(idleFor(4)) << "the share goes on; " << words();
        std::cout << "[ figure ] " << name << ": the first picture, " << link->passed(upload)
                  << " bytes, took " << seconds << " s; the host went at most " << silence.count()
                  << " s without a byte from the viewer\n";
        reset();
    }
}

// The viewer's machine goes off the network halfway through the picture: the forwarder passes nothing
// more either way and keeps both connections open, as a relay or a lost route does. The host's clock moves
// a second at a time: the share ends at the first look 45 s after the viewer's last message, not before.
TEST_F(SessionLinkTest, AViewerThatVanishesWhileThePictureMovesEndsTheShareOnEitherPath) {
    struct Case {
        Path path;
        qint64 bufferBytes;
    };
    const Case cases[] = {
        {Path::direct, kLineBuffer}, {Path::relay, kLineBuffer}, {Path::relay, kRelayBuffer}};
    core.resize(1600, 1000);
    core.noise();
    for (const Case& c : cases) {
        const std::string name =
            std::string(nameOf(c.path)) + ", " + std::to_string(c.bufferBytes / 1024) + " KiB held";
        SCOPED_TRACE(name);
        dialAndShare(c.path, kSlowLink, c.bufferBytes);
        ASSERT_TRUE(serving());
        for (int i = 0; i < 20; ++i)
            pictureSecond();
        ASSERT_FALSE(ended()) << words();
        link->goSilent();
        ASSERT_TRUE(settled());
        noteHeard();
        // The viewer's clock stands still: only the host's watch is at work. Before 45 s a premature end
        // has some turns of the loop to show; at 45 s the end must come.
        while (true) {
            hostClock.advance(1s);
            if (sinceHeard() < intervals.viewerSilence) {
                ASSERT_FALSE(runUntil([this] { return sharing->done(); }, 50ms))
                    << "ended " << sinceHeard().count() << " ms after the viewer's last message";
                continue;
            }
            ASSERT_TRUE(runUntil([this] { return sharing->done(); }))
                << "still sharing " << sinceHeard().count() << " ms after the viewer's last message";
            break;
        }
        EXPECT_LE(sinceHeard(), 60s);
        std::cout << "[ figure ] " << name << ": a vanished viewer ended the share "
                  << sinceHeard().count() / 1000 << " s after its last message\n";
        const Ending end = sharing->end();
        EXPECT_EQ(end.reason, "the viewer went silent for 45s") << end.failureText().toStdString();
        EXPECT_EQ(closeReport("host")["reason"], "the viewer went silent for 45s");
        reset();
    }
}

// The viewer's user moves the pointer over a screen that does not change: the host hears the viewer all
// the time and has nothing to send, yet refreshes a pixel every 15 s, which keeps the viewer's own watch
// content.
TEST_F(SessionLinkTest, APointerOnlyViewerIsSentARefreshAndBothSidesStay) {
    dialAndShare(Path::direct);
    ASSERT_TRUE(serving());
    ASSERT_TRUE(runUntil([this] { return viewerShowsScreen() || ended(); }) && viewerShowsScreen());
    const qint64 framesBefore = watching->session->viewer().frames();
    for (int second = 1; second <= 60; ++second) {
        const qint64 received = sharing->session->rfbHost()->bytesReceived();
        advance(1s);
        watching->session->viewer().sendPointer({.x = second % 64, .y = 10, .buttons = 0});
        ASSERT_TRUE(runUntil([&] { return sharing->session->rfbHost()->bytesReceived() > received; }));
        if (second % 15 == 0) {
            const qint64 expected = framesBefore + second / 15;
            EXPECT_TRUE(runUntil([&] { return watching->session->viewer().frames() >= expected || ended(); }))
                << "a refresh at " << second << " s";
            ASSERT_FALSE(ended()) << words();
        }
    }
    EXPECT_FALSE(runUntil([this] { return ended(); }, 100ms)) << words();
}

// The host's machine vanishes while watched: nothing more comes from it, and whatever carries the viewer's
// connection (the forwarder standing for a relay or a route) keeps that connection open.
TEST_F(SessionLinkTest, AHostThatVanishesEndsTheWatchWithItsCloseReport) {
    struct Case {
        const char* name;
        Path path;
        bool hostSideCut; // the host's connection to the forwarder is cut, not merely silent
    };
    const Case cases[] = {
        {"direct, silent", Path::direct, false},
        {"over the relay, silent", Path::relay, false},
        {"direct, the host's side cut", Path::direct, true},
        {"over the relay, the host's side cut", Path::relay, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialAndShare(c.path);
        ASSERT_TRUE(serving());
        ASSERT_TRUE(runUntil([this] { return viewerShowsScreen() || ended(); }) && viewerShowsScreen());
        if (c.hostSideCut)
            link->cut(hostSide);
        else
            link->goSilent();
        viewerClock.advance(intervals.hostSilence - 1ms);
        EXPECT_FALSE(runUntil([this] { return watching->done(); }, 100ms)) << "not before its time";
        viewerClock.advance(1ms);
        const Ending end = watching->end();
        EXPECT_EQ(end.reason, "the host went silent for 45s") << end.failureText().toStdString();
        EXPECT_EQ(closeReport("viewer")["reason"], "the host went silent for 45s");
        reset();
    }
}

} // namespace
} // namespace vesk::test

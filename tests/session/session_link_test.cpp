// Whole sessions over a link that misbehaves: a forwarder stands for the host's own line, between the
// viewer and the host on the direct path and between the host and the relay on the other, and can slow the
// host's updates to a given rate, go silent or lose the host's side. Each side reads its own manual clock,
// moved in steps beside the forwarder's, with the product's intervals for the watches; only how often each
// side looks is shortened.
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

    // Dials and shares over that path through a fresh forwarder, which passes the host's updates at
    // uploadRate bytes a second when one is given.
    void dialAndShare(Path path, std::optional<qint64> uploadRate = std::nullopt) {
        link.emplace();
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
                30s))
            return testing::AssertionSuccess();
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
    void advance(std::chrono::milliseconds step) {
        hostClock.advance(step);
        viewerClock.advance(step);
        link->step(step);
    }
    // One second of a picture on its way: both clocks and the link move on, and the link carries what it
    // may meanwhile.
    void pictureSecond() {
        advance(1s);
        runUntil([this] { return link->allowance(upload) == 0 || viewerShowsScreen() || ended(); }, 5s);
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
    // Once the link passes nothing, the last bytes it still took in reach the host's watch: what the host's
    // socket and its kernel hold stays the same while the watch looks several times. Counted in turns of
    // the loop as well as in time, so that a machine too busy to turn it does not pass for a settled one.
    bool settled() {
        std::pair<qint64, qint64> last{-1, -1};
        auto since = std::chrono::steady_clock::now();
        int steadyTurns = 0;
        return runUntil([&] {
            const Dideroved* connection = sharing->session->connection();
            if (!connection || !connection->socket) return true;
            const std::pair<qint64, qint64> held{
                connection->socket->bytesToWrite(),
                vesk::detail::unacknowledgedBytes(connection->socket->socketDescriptor())};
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
    void reset() {
        watching.reset();
        sharing.reset();
        link.reset();
    }
};

// A full picture of a photo-like screen takes a minute or more on a slow line, longer than either side's
// silence limit, and the viewer reads it all the while. At the slower rate the host's socket has handed the
// last of the picture to the kernel more than 45 s before the viewer has it.
TEST_F(SessionLinkTest, AViewerBehindASlowLinkIsKeptWhileThePictureMoves) {
    core.resize(1600, 1000);
    core.noise();
    for (const qint64 bitsPerSecond : {900'000, 500'000})
        for (const Path path : {Path::direct, Path::relay}) {
            SCOPED_TRACE(std::string(nameOf(path)) + " at " + std::to_string(bitsPerSecond) + " bit/s");
            dialAndShare(path, bitsPerSecond / 8);
            ASSERT_TRUE(serving());
            int seconds = 0;
            while (!viewerShowsScreen() && !ended() && seconds < 200) {
                pictureSecond();
                ++seconds;
            }
            ASSERT_TRUE(viewerShowsScreen()) << "after " << seconds << " s; " << words();
            EXPECT_GT(seconds, 50) << "the picture took longer than the silence limit";
            EXPECT_TRUE(idleFor(4)) << "the share goes on; " << words();
            std::cout << "[ figure ] " << nameOf(path) << ": the first picture, " << link->passed(upload)
                      << " bytes, took " << seconds << " s at " << bitsPerSecond << " bit/s\n";
            reset();
        }
}

// The viewer's machine goes off the network halfway through the picture: the forwarder passes nothing
// more either way and keeps both connections open, as a relay or a lost route does.
TEST_F(SessionLinkTest, AViewerThatVanishesWhileThePictureMovesEndsTheShareOnEitherPath) {
    core.resize(1600, 1000);
    core.noise();
    for (const Path path : {Path::direct, Path::relay}) {
        SCOPED_TRACE(nameOf(path));
        dialAndShare(path, kSlowLink);
        ASSERT_TRUE(serving());
        for (int i = 0; i < 20; ++i)
            pictureSecond();
        ASSERT_FALSE(ended()) << words();
        link->goSilent();
        ASSERT_TRUE(settled());
        // The viewer's clock stands still: only the host's watch is at work. The share ends 45 s after the
        // last byte left the host's socket, which may be before the link went silent: the kernel's send
        // buffer holds the rest of the picture.
        hostClock.advance(60s);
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
        watching->session->viewer().sendPointer(second % 64, 10, 0);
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

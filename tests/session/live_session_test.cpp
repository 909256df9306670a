// Whole sessions on a real screen: the host shares it through the core's capture layer (an Xvfb display
// of this program's own through X11, or the desktop under wine through GDI), and the viewer's pointer and
// keys reach it (through XTest or SendInput). One program that injects input runs at a time (the tests'
// resource lock).
#include "native/vesk_bridge.h"
#include "screen_observer.h"
#include "session_fixture.h"
#include "support/built_file.h"

namespace vesk::test {
namespace {

// The name the core gives its capture layer.
#if defined(_WIN32)
constexpr const char* kBackend = "win32";
#else
// The backend name the host's sharing message is expected to name.
constexpr const char* kBackend = "x11";
#endif
// The X keysym of a Latin-1 letter is its own code, so 'a' serves as the keysym.
constexpr quint32 kKeysymA = 'a';

class LiveSessionTest : public BrokerStage {
protected:
    // One observed screen for the whole suite: made before the first test, deleted after the last,
    // and painted over by each test.
    static void SetUpTestSuite() { screen = new ScreenObserver; }
    static void TearDownTestSuite() {
        delete screen;
        screen = nullptr;
    }

    std::unique_ptr<VeskBridge> bridge = VeskBridge::open(builtFile(VESK_CORE_PATH));
    SessionIntervals intervals = quickIntervals();
    QString id;
    std::optional<Running<ViewerSession>> watching;
    std::optional<Running<HostSession>> sharing;

    // The viewer dials first; its pending request gives the id the host is then made with.
    void dialAndShare() {
        watching.emplace(makeViewer(intervals));
        id = acceptPending();
        sharing.emplace(makeHost(*bridge, id, intervals));
    }
    // The viewer's picture shows this colour at (x, y) within the time.
    bool viewerShows(int x, int y, quint32 rgb) {
        // Also waits for a frame buffer of the screen's full size, so a pixel of a smaller or
        // stale picture cannot match.
        return runUntil([&] {
            const auto& fb = watching->session->viewer().frameBuffer();
            return fb && fb->width() == screen->width() && fb->height() == screen->height() &&
                   fb->rgbAt(x, y) == rgb;
        });
    }
    bool reportsFromBoth(int each) {
        return runUntil([&] {
            int host = 0, viewer = 0;
            // Any report whose role is not host counts as the viewer's.
            for (const dev::SessionReport& r : sessionInfo(id).trafficReports)
                (r.role == u"host" ? host : viewer)++;
            return host >= each && viewer >= each;
        });
    }
    int closeReports(const char* role) {
        int n = 0;
        for (const dev::SessionReport& r : sessionInfo(id).closeReports)
            n += r.role == QLatin1String(role);
        return n;
    }

    static ScreenObserver* screen;
};

ScreenObserver* LiveSessionTest::screen = nullptr;

TEST_F(LiveSessionTest, TheViewerSeesTheXScreenAndDrivesItAndAVanishedViewerLeavesNothingHeld) {
    // The orange rectangle covers 50..89 by 60..89, so (60, 70) lies inside it and (10, 10) only
    // on the background.
    screen->fill(0, 0, screen->width(), screen->height(), 0x102030);
    screen->fill(50, 60, 40, 30, 0xFF8800);
    dialAndShare();
    ASSERT_TRUE(viewerShows(60, 70, 0xFF8800));
    EXPECT_TRUE(viewerShows(10, 10, 0x102030));
    EXPECT_EQ(sharing->session->via(), "lan");
    EXPECT_TRUE(hostSaid.contains(QStringLiteral("sharing %1x%2 through the %3 backend")
                                      .arg(screen->width())
                                      .arg(screen->height())
                                      .arg(QLatin1String(kBackend))));

    screen->fill(200, 100, 20, 20, 0x00FF00);
    EXPECT_TRUE(viewerShows(205, 105, 0x00FF00)) << "a change drawn later reaches the viewer";

    RfbViewer& driver = watching->session->viewer();
    // A move with no button, then a move with the left button (bit 1) and the key going down:
    // three input events in all, as the last check expects.
    driver.sendPointer({.x = 150, .y = 120, .buttons = 0});
    ASSERT_TRUE(runUntil([&] { return screen->pointer().x == 150 && screen->pointer().y == 120; }));
    driver.sendPointer({.x = 151, .y = 121, .buttons = 1});
    driver.sendKey({.keysym = kKeysymA, .down = true});
    ASSERT_TRUE(runUntil([&] { return screen->pointer().left && screen->keyDown('a'); }))
        << "the button and the key are held on the host: left " << screen->pointer().left << ", a "
        << screen->keyDown('a') << ", any " << screen->anyKeyDown() << "; "
        << hostSaid.join(u'|').toStdString();

    EXPECT_TRUE(reportsFromBoth(2)) << "traffic reports every beat";

    // The viewer vanishes without a word, its key and button still down.
    watching->session->connection()->socket->abort();
    // Ending the host after the abort must release both the held key and the left button, which is
    // the 2 in its message.
    const Ending hostEnd = sharing->end();
    EXPECT_FALSE(hostEnd.failed()) << hostEnd.failureText().toStdString();
    EXPECT_FALSE(screen->anyKeyDown());
    EXPECT_FALSE(screen->pointer().left);
    EXPECT_TRUE(hostSaid.contains("released 2 key(s) and button(s) the viewer was holding"));

    // Each side gives exactly one close report, and the host counted the two pointer messages and
    // the key as its input events.
    watching->stop();
    watching->end();
    EXPECT_EQ(closeReports("host"), 1);
    EXPECT_EQ(closeReports("viewer"), 1);
    EXPECT_EQ(sessionInfo(id).host.traffic.inputEvents, 3);
}

TEST_F(LiveSessionTest, OverTheRelayTheScreenAndThePointerTravelToo) {
    dev::SessionSetup setup = broker.sessionDefaults();
    // Only the relay is offered, so both ends must report it as their path.
    setup.plan.order = {"relay"};
    broker.setSessionDefaults(setup);
    intervals.directWindow = 200ms;
    screen->fill(0, 0, screen->width(), screen->height(), 0x334455);
    // The blue square covers 10..39 by 200..229, so (20, 210) is inside it.
    screen->fill(10, 200, 30, 30, 0x0000FF);
    dialAndShare();
    ASSERT_TRUE(viewerShows(20, 210, 0x0000FF));
    EXPECT_EQ(watching->session->via(), "relay");
    EXPECT_EQ(sharing->session->via(), "relay");
    // A pointer move over the relay must reach the real screen too.
    watching->session->viewer().sendPointer({.x = 33, .y = 44, .buttons = 0});
    EXPECT_TRUE(runUntil([&] { return screen->pointer().x == 33 && screen->pointer().y == 44; }));
    EXPECT_TRUE(reportsFromBoth(2));

    // Both ends finish without failure and each reports its close once.
    watching->stop();
    EXPECT_FALSE(watching->end().failed());
    EXPECT_FALSE(sharing->end().failed());
    EXPECT_EQ(closeReports("host"), 1);
    EXPECT_EQ(closeReports("viewer"), 1);
}

} // namespace
} // namespace vesk::test

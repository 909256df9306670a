// Whole sessions on a real X screen: the host shares an Xvfb display of this program's own through the
// core's X11 layer, and the viewer's pointer and keys reach that display through XTest. One program that
// injects input runs at a time (the tests' resource lock).
#include "native/vesk_bridge.h"
#include "session_fixture.h"
#include "xvfb.h"

#include <cstdlib>

// After the test framework: Xlib's macros (None, Bool, Status) would rename parts of it.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vesk::test {
namespace {

// The test's own connection to the display, to draw on it and read its input state.
class Observer {
public:
    explicit Observer(const std::string& display) : _d(XOpenDisplay(display.c_str())) {
        if (!_d) throw std::runtime_error("cannot open " + display);
    }
    ~Observer() { XCloseDisplay(_d); }

    void fill(int x, int y, int w, int h, unsigned long rgb) {
        const Window root = DefaultRootWindow(_d);
        GC gc = XCreateGC(_d, root, 0, nullptr);
        XSetForeground(_d, gc, rgb); // a 24-bit TrueColor screen takes 0xRRGGBB as it is
        XFillRectangle(_d, root, gc, x, y, unsigned(w), unsigned(h));
        XFreeGC(_d, gc);
        XSync(_d, False);
    }
    struct Pointer {
        int x, y;
        unsigned buttons;
    };
    Pointer pointer() {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(_d, DefaultRootWindow(_d), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry, mask & (Button1Mask | Button2Mask | Button3Mask)};
    }
    bool keyDown(KeySym keysym) {
        char keys[32];
        XQueryKeymap(_d, keys);
        const KeyCode code = XKeysymToKeycode(_d, keysym);
        return (keys[code / 8] >> (code % 8)) & 1;
    }
    bool anyKeyDown() {
        char keys[32];
        XQueryKeymap(_d, keys);
        for (char k : keys)
            if (k) return true;
        return false;
    }

private:
    Display* _d;
};

class LiveSessionTest : public BrokerStage {
protected:
    static void SetUpTestSuite() {
        xvfb = new Xvfb(320, 240);
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }

    std::unique_ptr<VeskBridge> bridge = VeskBridge::open(QStringLiteral(VESK_CORE_PATH));
    Observer screen{xvfb->display()};
    SessionIntervals intervals = quickIntervals();
    QString id;
    std::optional<Running<ViewerSession>> watching;
    std::optional<Running<HostSession>> sharing;

    void dialAndShare() {
        watching.emplace(makeViewer(intervals));
        id = acceptPending();
        sharing.emplace(makeHost(*bridge, id, intervals));
    }
    // The viewer's picture shows this colour at (x, y) within the time.
    bool viewerShows(int x, int y, quint32 rgb) {
        return runUntil([&] {
            const auto& fb = watching->session->viewer().frameBuffer();
            return fb && fb->width() == 320 && fb->height() == 240 && fb->rgbAt(x, y) == rgb;
        });
    }
    bool reportsFromBoth(int each) {
        return runUntil([&] {
            int host = 0, viewer = 0;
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

    static Xvfb* xvfb;
};

Xvfb* LiveSessionTest::xvfb = nullptr;

TEST_F(LiveSessionTest, TheViewerSeesTheXScreenAndDrivesItAndAVanishedViewerLeavesNothingHeld) {
    screen.fill(0, 0, 320, 240, 0x102030);
    screen.fill(50, 60, 40, 30, 0xFF8800);
    dialAndShare();
    ASSERT_TRUE(viewerShows(60, 70, 0xFF8800));
    EXPECT_TRUE(viewerShows(10, 10, 0x102030));
    EXPECT_EQ(sharing->session->via(), "lan");
    EXPECT_TRUE(hostSaid.contains("sharing 320x240 through the x11 backend"));

    screen.fill(200, 100, 20, 20, 0x00FF00);
    EXPECT_TRUE(viewerShows(205, 105, 0x00FF00)) << "a change drawn later reaches the viewer";

    RfbViewer& driver = watching->session->viewer();
    driver.sendPointer(150, 120, 0);
    ASSERT_TRUE(runUntil([&] { return screen.pointer().x == 150 && screen.pointer().y == 120; }));
    driver.sendPointer(151, 121, 1);
    driver.sendKey(XK_a, true);
    ASSERT_TRUE(runUntil([&] { return screen.pointer().buttons == Button1Mask && screen.keyDown(XK_a); }))
        << "the button and the key are held on the host";

    EXPECT_TRUE(reportsFromBoth(2)) << "traffic reports every beat";

    // The viewer vanishes without a word, its key and button still down.
    watching->session->connection()->socket->abort();
    const Ending hostEnd = sharing->end();
    EXPECT_FALSE(hostEnd.failed()) << hostEnd.failureText().toStdString();
    EXPECT_FALSE(screen.anyKeyDown());
    EXPECT_EQ(screen.pointer().buttons, 0u);
    EXPECT_TRUE(hostSaid.contains("released 2 key(s) and button(s) the viewer was holding"));

    watching->stop();
    watching->end();
    EXPECT_EQ(closeReports("host"), 1);
    EXPECT_EQ(closeReports("viewer"), 1);
    EXPECT_EQ(sessionInfo(id).host.traffic.inputEvents, 3);
}

TEST_F(LiveSessionTest, OverTheRelayTheScreenAndThePointerTravelToo) {
    dev::SessionSetup setup = broker.sessionDefaults();
    setup.plan.order = {"relay"};
    broker.setSessionDefaults(setup);
    intervals.directWindow = 200ms;
    screen.fill(0, 0, 320, 240, 0x334455);
    screen.fill(10, 200, 30, 30, 0x0000FF);
    dialAndShare();
    ASSERT_TRUE(viewerShows(20, 210, 0x0000FF));
    EXPECT_EQ(watching->session->via(), "relay");
    EXPECT_EQ(sharing->session->via(), "relay");
    watching->session->viewer().sendPointer(33, 44, 0);
    EXPECT_TRUE(runUntil([&] { return screen.pointer().x == 33 && screen.pointer().y == 44; }));
    EXPECT_TRUE(reportsFromBoth(2));

    watching->stop();
    EXPECT_FALSE(watching->end().failed());
    EXPECT_FALSE(sharing->end().failed());
    EXPECT_EQ(closeReports("host"), 1);
    EXPECT_EQ(closeReports("viewer"), 1);
}

} // namespace
} // namespace vesk::test

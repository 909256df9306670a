// Two copies of the engine holding a conversation over a loopback connection.
#include "rfb/rfb_host.h"
#include "rfb/rfb_viewer.h"
#include "rfb_test_support.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

using namespace vesk;
using vesk::test::reasonOnce;
using vesk::test::waitUntil;

namespace {

// Fills the part of r inside fb with a pattern built from seed, four bytes per pixel as red,
// green, blue, alpha, then marks r dirty for the host. Rows repeat every 40: rows 0–9 are flat
// seed, rows 10–24 are two-pixel stripes (x = 2, 3 white; x = 0, 1 seed), and rows 25–39 are
// noise.
void paint(RfbFrameBuffer& fb, RfbRect r, quint32 seed) {
    const RfbRect c = r.clampTo(fb.width(), fb.height());
    for (int y = c.y; y < c.y + c.h; ++y)
        for (int x = c.x; x < c.x + c.w; ++x) {
            // Row-major offset: on the 200-wide screen, pixel (3, 2) starts at byte (2 × 200 + 3)
            // × 4 = 1612.
            std::uint8_t* p = fb.pixels().data() + (std::size_t(y) * fb.width() + x) * 4;
            // flat bands, two-colour stripes and noise, so that Hextile meets every kind of tile
            const quint32 rgb =
                y % 40 < 10 ? seed
                            : (y % 40 < 25 ? ((x / 2) % 2 ? 0xFFFFFF : seed) : (x * 2654435761u) ^ y ^ seed);
            p[0] = std::uint8_t(rgb >> 16);
            p[1] = std::uint8_t(rgb >> 8);
            p[2] = std::uint8_t(rgb);
            // samePicture compares every byte with the viewer's copy, alpha included.
            p[3] = 255;
        }
    fb.markDirty(r);
}

// Each test gets its own loopback link, a 200 x 150 screen shared with the host, a host that
// appends each input it receives to inputs, and a viewer; the runs of both wait in serving and
// watching.
struct HostViewerTest : ::testing::Test {
    HostViewerTest() { paint(*screen, {0, 0, screen->width(), screen->height()}, 0x336699); }
    // Both ends are stopped first so the reason calls return promptly. Those calls drain any run a
    // test did not take, so no coroutine outlives the objects it uses.
    ~HostViewerTest() override {
        host.stop();
        viewer.close();
        hostReason();
        viewerReason();
    }
    // Gives the host run's end reason once, stopping the host if the run misses the deadline.
    QString hostReason() {
        return reasonOnce(serving, [this] { host.stop(); });
    }
    QString viewerReason() {
        return reasonOnce(watching, [this] { viewer.close(); });
    }
    void start() {
        serving.emplace(host.serve(link.near.get(), link.nearInbox));
        watching.emplace(viewer.start(link.far.get(), link.farInbox));
    }
    // False until the viewer has a buffer of the same size.
    bool samePicture() const {
        const auto& seen = viewer.frameBuffer();
        return seen && seen->width() == screen->width() && seen->height() == screen->height() &&
               std::equal(seen->pixels().begin(), seen->pixels().end(), screen->pixels().begin());
    }
    bool shows() {
        return waitUntil([this] { return samePicture(); });
    }

    vesk::test::Loopback link;
    std::shared_ptr<RfbFrameBuffer> screen = std::make_shared<RfbFrameBuffer>(200, 150);
    std::vector<RfbInput> inputs;
    RfbHost host{QStringLiteral("Work desk"), screen, [this](const RfbInput& i) { inputs.push_back(i); }, {}};
    RfbViewer viewer;
    std::optional<QCoro::Task<QString>> serving;
    std::optional<QCoro::Task<QString>> watching;
};

TEST_F(HostViewerTest, ViewerSeesTheWholePictureFirstInHextile) {
    start();
    ASSERT_TRUE(shows());
    EXPECT_EQ(viewer.desktopName(), QStringLiteral("Work desk"));
    EXPECT_TRUE(host.hextile());
    EXPECT_EQ(viewer.frames(), 1);
    EXPECT_EQ(host.framesSent(), 1);
    // Raw alone would take 200 × 150 × 4 = 120000 bytes, and bytesSent counts everything the host
    // wrote.
    EXPECT_LT(host.bytesSent(), qint64(200) * 150 * 4) << "Hextile beat Raw on this picture";
}

TEST_F(HostViewerTest, ChangesBetweenUpdatesCollapse) {
    start();
    ASSERT_TRUE(shows());
    const qint64 framesBefore = host.framesSent();
    // No event loop turn runs between the paints, so the host finds all ten areas dirty together
    // and sends them in one frame.
    for (int i = 0; i < 10; ++i)
        paint(*screen, {i * 15, i * 10, 12, 8}, 0x100000u * i); // all within one turn
    ASSERT_TRUE(shows());
    EXPECT_EQ(host.framesSent(), framesBefore + 1);
    paint(*screen, {5, 5, 3, 3}, 0xABCDEF); // small: Raw
    ASSERT_TRUE(shows());
    EXPECT_TRUE(waitUntil([this] { return viewer.frames() == host.framesSent(); }));
}

TEST_F(HostViewerTest, ResizeReachesTheViewer) {
    start();
    ASSERT_TRUE(shows());
    screen->resize(90, 70);
    paint(*screen, {0, 0, 90, 70}, 0x224466);
    ASSERT_TRUE(shows());
    EXPECT_EQ(viewer.frameBuffer()->width(), 90);
    // (500, 500) lies outside the 90 x 70 picture, so the host clamps it to column 89, row 69.
    viewer.sendPointer({.x = 500, .y = 500, .buttons = 1});
    ASSERT_TRUE(waitUntil([this] { return !inputs.empty(); }));
    EXPECT_EQ(inputs.back(), RfbInput(RfbPointer{89, 69, 1})) << "clamped to the new size";
}

TEST_F(HostViewerTest, InputArrivesInOrder) {
    start();
    ASSERT_TRUE(shows());
    viewer.sendKey({.keysym = 0xFFE1, .down = true});
    viewer.sendKey({.keysym = 0x41, .down = true});
    viewer.sendPointer({.x = 10, .y = 20, .buttons = 1});
    viewer.sendPointer({.x = 11, .y = 21, .buttons = 0});
    viewer.sendKey({.keysym = 0x41, .down = false});
    viewer.sendKey({.keysym = 0xFFE1, .down = false});
    ASSERT_TRUE(waitUntil([this] { return inputs.size() == 6; }));
    const std::vector<RfbInput> expected{RfbKey{0xFFE1, true},  RfbKey{0x41, true},  RfbPointer{10, 20, 1},
                                         RfbPointer{11, 21, 0}, RfbKey{0x41, false}, RfbKey{0xFFE1, false}};
    EXPECT_EQ(inputs, expected);
    // No wait is needed here: six inputs mean the host has read all the viewer sent, while the
    // host's own bytes may still be travelling, hence the wait below.
    EXPECT_EQ(host.bytesReceived(), viewer.bytesSent() + 12);
    EXPECT_TRUE(waitUntil([this] { return viewer.bytesReceived() == host.bytesSent() + 12; }));
}

TEST_F(HostViewerTest, ViewerClosing) {
    start();
    ASSERT_TRUE(shows());
    viewer.close();
    const QString closed = QStringLiteral("the peer closed the connection (1 byte(s) short of a message)");
    // Closing one end ends both runs with the same reason text.
    EXPECT_EQ(viewerReason(), closed);
    EXPECT_EQ(hostReason(), closed);
}

TEST_F(HostViewerTest, HostStopping) {
    start();
    ASSERT_TRUE(shows());
    host.stop();
    const QString closed = QStringLiteral("the peer closed the connection (1 byte(s) short of a message)");
    EXPECT_EQ(hostReason(), closed);
    EXPECT_EQ(viewerReason(), closed);
    EXPECT_FALSE(host.running());
    EXPECT_FALSE(viewer.running());
}

} // namespace

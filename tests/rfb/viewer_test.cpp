// The viewer driver against a host played by hand-written bytes over a loopback connection.
#include "rfb/rfb_messages.h"
#include "rfb/rfb_viewer.h"
#include "rfb_test_support.h"
#include "support/async_test.h"
#include "support/typed_input.h"

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <gtest/gtest.h>

using namespace vesk;
using vesk::test::hex;
using vesk::test::readExactly;
using vesk::test::reasonOf;
using vesk::test::reasonOnce;
using vesk::test::runAsync;
using vesk::test::viewOf;
using vesk::test::waitUntil;

namespace {

// A key or a pointer event goes out as its own type: loose numbers, or the one for the other, do not compile.
static_assert(test::takesTypedInputOnly<RfbViewer>);

const QByteArray kStandard = hex("20 18 00 01 00FF 00FF 00FF 10 08 00 000000");

// Builds the host's ServerInit for a w by h desktop; every case except the pixel-format refusals
// announces kStandard.
QByteArray serverInit(int w, int h, const QByteArray& format = kStandard, const QByteArray& name = "desk") {
    return rfbBytes(RfbServerInit{w, h, PixelFormat::from(viewOf(format)), QString::fromUtf8(name)});
}

// Everything a host sends up to and including ServerInit.
QByteArray hostGreeting(int w, int h, const QByteArray& name = "desk") {
    // Ends with a clean security result, so a viewer fed this reaches running() with no reply
    // needed from the test.
    return "RFB 003.008\n" + hex("01 01 00000000") + serverInit(w, h, kStandard, name);
}

QByteArray request(bool incremental, int w, int h) {
    // Every request in these tests covers the whole desktop from the origin; only the incremental
    // flag and the size vary.
    return rfbBytes(RfbUpdateRequest{incremental, {0, 0, w, h}});
}

struct ViewerTest : ::testing::Test, vesk::test::ScriptedPeer {
    // Closes first so that a session still waiting on the host ends, then collects its reason, so
    // the started task does not outlive the fixture.
    ~ViewerTest() override {
        viewer.close();
        reason();
    }
    void start() {
        // Records each version handed to onFrame, so tests can check both how often the callback
        // ran and which picture version it saw.
        viewer.onFrame = [this](qint64 version) { versions.push_back(version); };
        started.emplace(viewer.start(link.near.get(), link.nearInbox));
    }
    QString reason() {
        return reasonOnce(started, [this] { viewer.close(); });
    }

    // Plays the host through ServerInit and checks each viewer reply in order; every step waits
    // for the one before it, so the order of send and read here must follow the protocol.
    void handshake(int w = 4, int h = 2) {
        start();
        send(QByteArray("RFB 003.008\n") + hex("01 01"));
        ASSERT_EQ(read(12), rfbVersion());
        ASSERT_EQ(read(4), hex("00 00 00 01"));
        send(hex("00 00 00 00"));
        ASSERT_EQ(read(1), hex("00"));
        send(serverInit(w, h));
        // After ServerInit the viewer sends one fixed twelve-byte message and then asks for the
        // whole picture non-incrementally.
        ASSERT_EQ(read(12), hex("03 00 0002 00000000 00000005"));
        ASSERT_EQ(read(10), request(false, w, h));
    }

    RfbViewer viewer;
    std::vector<qint64> versions;
    std::optional<QCoro::Task<QString>> started;
};

TEST_F(ViewerTest, HandshakeMakesAGreyPicture) {
    EXPECT_FALSE(viewer.frameBuffer());
    handshake();
    ASSERT_TRUE(viewer.frameBuffer());
    EXPECT_EQ(viewer.desktopName(), QStringLiteral("desk"));
    EXPECT_EQ(viewer.frameBuffer()->version(), 1);
    EXPECT_EQ(viewer.frameBuffer()->rgbAt(3, 1), 0x101010u);
    EXPECT_TRUE(viewer.running());
    // bytesSent is 4 + 1 + 12 + 10 = 27, exactly what handshake read after the version line, so
    // the twelve-byte version line is not counted.
    EXPECT_EQ(viewer.bytesSent(), 4 + 1 + 12 + 10);
}

TEST_F(ViewerTest, NothingIsSentBeforeTheHostAnnouncesItsDesktop) {
    start();
    // Input given before ServerInit is dropped: once the host's version line arrives, only the
    // viewer's own version line goes out.
    viewer.sendKey({.keysym = 0x61, .down = true});
    viewer.sendPointer({.x = 1, .y = 1, .buttons = 1});
    send(QByteArray("RFB 003.008\n"));
    EXPECT_EQ(read(12), rfbVersion());
    EXPECT_TRUE(quiet());
}

TEST_F(ViewerTest, HandshakeRefusals) {
    struct Case {
        QByteArray sent;
        const char* reason;
    } cases[] = {
        {"HELLO WORLD\n", "the host did not offer an RFB version: HELLO WORLD"},
        {"RFB 003.008\n" + hex("01 02"),
         "the host requires an authentication type this client does not speak"},
        {"RFB 003.008\n" + hex("00"), "the host requires an authentication type this client does not speak"},
        {"RFB 003.008\n" + hex("01 01 00000001"), "the host refused the connection"},
        {"RFB 003.008\n" + hex("01 01 00000000") + serverInit(16385, 100),
         "the host announced a 16385x100 desktop, larger than this viewer can hold"},
        {"RFB 003.008\n" + hex("01 01 00000000") + serverInit(65535, 65535),
         "the host announced a 65535x65535 desktop, larger than this viewer can hold"},
        {"RFB 003.008\n" + hex("01 01 00000000") +
             serverInit(4, 4, hex("20 18 00 01 0000 00FF 00FF 10 08 00 000000")),
         "the host announced a pixel format this viewer cannot decode (channel maxima 0, 255, 255)"},
        {"RFB 003.008\n" + hex("01 01 00000000") +
             serverInit(4, 4, hex("00 18 00 01 00FF 00FF 00FF 10 08 00 000000")),
         "the host announced a pixel format this viewer cannot decode (0 bits per pixel)"},
        {"RFB 003.008\n" + hex("01 01 00000000") +
             serverInit(4, 4, hex("18 18 00 01 00FF 00FF 00FF 10 08 00 000000")),
         "the host announced a pixel format this viewer cannot decode (24 bits per pixel)"},
        // Control characters of the peer's text never reach the reason.
        {"RFB \x1b[2J\x07x\r\n", "the host did not offer an RFB version: RFB \uFFFD[2J\uFFFDx"},
        {"RFB 003.008\n" + hex("01 01 00000000 0004 0004") + kStandard + hex("FFFFFFFF"),
         "the host announced a desktop name of 4294967295 bytes, longer than this viewer accepts"},
    };
    // Each case gets its own loopback and viewer; the fixture's link and viewer take no part.
    for (const auto& c : cases) {
        vesk::test::Loopback link;
        RfbViewer viewer;
        auto started = viewer.start(link.near.get(), link.nearInbox);
        link.far->write(c.sent);
        EXPECT_EQ(reasonOf(std::move(started), [&] { viewer.close(); }), QString::fromUtf8(c.reason));
        // This holds even for the size refusals, so no buffer is made before the announced desktop
        // is accepted.
        EXPECT_FALSE(viewer.frameBuffer()) << "nothing is allocated for a refused desktop";
    }
}

TEST_F(ViewerTest, TheDesktopNameIsKeptWithoutControlCharacters) {
    start();
    // Escape, BEL, the newline and the two-byte C1 character each become one U+FFFD; printable
    // text between them is kept.
    send(hostGreeting(4, 2, "Desk\x1b]0;owned\x07\nline\xc2\x9b"));
    ASSERT_TRUE(waitUntil([this] { return viewer.running(); }));
    EXPECT_EQ(viewer.desktopName(), QStringLiteral("Desk\uFFFD]0;owned\uFFFD\uFFFDline\uFFFD"));
}

TEST_F(ViewerTest, AcceptsNoneAmongOtherTypes) {
    start();
    // Two types are offered; the viewer still sends the same four-byte reply as in handshake.
    send(QByteArray("RFB 003.008\n") + hex("02 02 01"));
    read(12);
    EXPECT_EQ(read(4), hex("00 00 00 01"));
}

TEST_F(ViewerTest, UpdatesAreDecodedCountedAndAnsweredWithTheNextRequest) {
    handshake();
    // One two-pixel rectangle moves the picture from version 1 to 2, and the viewer at once asks
    // for the next incremental update.
    send(hex("00 00 0001 0001 0001 0002 0001 00000000  00 00 FF 00  FF 00 00 00"));
    ASSERT_EQ(read(10), request(true, 4, 2));
    EXPECT_EQ(viewer.frameBuffer()->rgbAt(1, 1), 0xFF0000u);
    EXPECT_EQ(viewer.frameBuffer()->rgbAt(2, 1), 0x0000FFu);
    EXPECT_EQ(viewer.frames(), 1);
    EXPECT_EQ(versions, (std::vector<qint64>{2}));

    // Bell, a colour map and a cut text change nothing; an empty update still counts.
    send(hex("02  01 00 0000 0002 000000000000 000000000000  03 000000 00000002 6869  00 00 0000"));
    ASSERT_EQ(read(10), request(true, 4, 2));
    EXPECT_EQ(viewer.frames(), 2);
    EXPECT_EQ(versions, (std::vector<qint64>{2, 2}));

    // After a DesktopSize the next request covers the new size.
    send(hex("00 00 0001 0000 0000 0008 0003 FFFFFF21"));
    // The request after the 8x3 DesktopSize already uses the new size, so the resize is applied
    // before the next request is built.
    ASSERT_EQ(read(10), request(true, 8, 3));
    EXPECT_EQ(viewer.frameBuffer()->width(), 8);
    EXPECT_TRUE(quiet()) << "one request at a time";
}

TEST_F(ViewerTest, KeysAndPointerGoOutInThisSystemsLayout) {
    handshake(1920, 1080);
    viewer.sendKey({.keysym = 0xFF0D, .down = true});
    viewer.sendKey({.keysym = 0x61, .down = false});
    // Coordinates are clamped to the 1920x1080 desktop: x = -5 goes out as 0 and y = 5000 as
    // 0x0437 = 1079; buttons 9 goes out as 1, while 4 stays 4.
    viewer.sendPointer({.x = -5, .y = 5000, .buttons = 9});
    viewer.sendPointer({.x = 100, .y = 200, .buttons = 4});
    EXPECT_EQ(read(9 + 9 + 7 + 7), hex("05 01 000000 0000FF0D"
                                       "05 00 000000 00000061"
                                       "06 00 01 0000 0437"
                                       "06 00 04 0064 00C8"));
}

// Each hostile message follows a good handshake at 4x2, so the viewer already holds a picture when
// it meets the bad bytes.
TEST_F(ViewerTest, HostileHosts) {
    struct Case {
        const char* name;
        QByteArray sent;
        const char* reason;
    } cases[] = {
        {"unknown type", hex("09"), "unknown host message type 9"},
        {"unknown encoding", hex("00 00 0001 0000 0000 0001 0001 FFFFFF11"),
         "the host sent Cursor, which this viewer cannot decode"},
        {"huge desktop size", hex("00 00 0001 0000 0000 FFFF FFFF FFFFFF21"),
         "the host announced a 65535x65535 desktop, larger than this viewer can hold"},
        {"cut short inside a rectangle", hex("00 00 0001 0000 0000 0004 0002 00000000 0102"),
         "the peer closed the connection (14 byte(s) short of a message)"},
        {"huge cut text", hex("03 000000 FFFFFFFF") + QByteArray(1 << 20, 'a'),
         "the peer closed the connection (4293918719 byte(s) short of a message)"},
        {"huge raw rectangle", hex("00 00 0001 0000 0000 FFFF FFFF 00000000") + QByteArray(1 << 20, 'a'),
         "the peer closed the connection (65520 byte(s) short of a message)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vesk::test::Loopback link;
        RfbViewer viewer;
        auto started = viewer.start(link.near.get(), link.nearInbox);
        const QByteArray sent = "RFB 003.008\n" + hex("01 01 00000000") + serverInit(4, 2) + c.sent;
        link.far->write(sent);
        if (QByteArrayView(c.reason).startsWith("the peer closed")) {
            // Hanging up only after the inbox holds every byte keeps the short count fixed; an
            // earlier hang-up could leave fewer bytes read.
            ASSERT_TRUE(waitUntil([&] { return link.nearInbox->received() == sent.size(); }));
            link.far->disconnectFromHost();
        }
        EXPECT_EQ(reasonOf(std::move(started), [&] { viewer.close(); }), QString::fromUtf8(c.reason));
        // Even with a megabyte pushed at it, the inbox stays within twice its high-water mark.
        EXPECT_LE(link.nearInbox->capacity(), 2 * RfbInbox::kHighWater);
        // The hostile message leaves the 4x2 picture at 32 bytes, so no announced size is
        // allocated.
        EXPECT_EQ(viewer.frameBuffer()->pixels().size(), 4u * 2 * 4);
    }
}

TEST_F(ViewerTest, EndsOnHangUpAndOnClose) {
    handshake();
    link.far->disconnectFromHost();
    // A hang-up between messages reports one byte short, the type byte of the message the viewer
    // was waiting for.
    EXPECT_EQ(reason(), QStringLiteral("the peer closed the connection (1 byte(s) short of a message)"));
    EXPECT_FALSE(viewer.running());
    EXPECT_TRUE(viewer.frameBuffer()) << "the picture stays after the end";

    vesk::test::Loopback second;
    RfbViewer closing;
    auto started = closing.start(second.near.get(), second.nearInbox);
    second.far->write("RFB 003.008\n" + hex("01 01 00000000") + serverInit(4, 2));
    ASSERT_TRUE(waitUntil([&] { return closing.running(); }));
    closing.close();
    // close() ends the session with the same reason as a hang-up between messages.
    EXPECT_EQ(reasonOf(std::move(started), [&] { closing.close(); }),
              QStringLiteral("the peer closed the connection (1 byte(s) short of a message)"));
    // Closing also ends the connection for the far side, whose inbox sees the stop.
    EXPECT_TRUE(waitUntil([&] { return second.farInbox->stopped(); }));
    closing.close();
    closing.sendKey({.keysym = 1, .down = true}); // after the end nothing is sent, nothing breaks
}

// A FramebufferUpdate of n rectangles, each written by rect.
QByteArray update(int n, const std::function<void(RfbWriter&, int)>& rect) {
    RfbWriter w;
    // The header carries n, so the count must match the number of rect calls.
    RfbFramebufferUpdate{n}.write(w);
    for (int i = 0; i < n; ++i)
        rect(w, i);
    return w.take();
}

// Rectangles that are cheap to send and costly to apply: once about a frame's worth of work is done the
// viewer gives the event loop a turn, so a close queued meanwhile runs before the update is through and
// ends it at the next rectangle.
TEST(RfbViewerWork, AQueuedCloseRunsBeforeACostlyUpdateIsThrough) {
    struct Case {
        const char* name;
        QByteArray update;
    } cases[] = {
        {"DesktopSize",
         update(20,
                [](RfbWriter& w, int i) {
                    // Sizes alternate between 48x64 and 64x48, so every rectangle is a real
                    // resize.
                    RfbRectangle{{0, 0, i % 2 ? 64 : 48, i % 2 ? 48 : 64}, RfbEncoding::desktopSize}.write(w);
                })},
        {"CopyRect", update(20,
                            [](RfbWriter& w, int) {
                                // Each CopyRect copies 63x48 pixels from the origin one column
                                // right, almost the whole 64x48 picture.
                                RfbRectangle{{1, 0, 63, 48}, RfbEncoding::copyRect}.write(w);
                                RfbCopyRect{0, 0}.write(w);
                            })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vesk::test::Loopback link;
        RfbViewer viewer;
        QStringList events;
        viewer.onFrame = [&](qint64) { events << QStringLiteral("frame"); };
        auto started = viewer.start(link.near.get(), link.nearInbox);
        link.far->write(hostGreeting(64, 48));
        ASSERT_TRUE(waitUntil([&] { return viewer.running(); }));
        const qint64 before = viewer.frameBuffer()->version();
        // The whole update is buffered at once, and the close is queued behind the viewer's wake-up.
        link.nearInbox->add(c.update);
        QObject context;
        QMetaObject::invokeMethod(
            &context,
            [&] {
                events << QStringLiteral("close");
                viewer.close();
            },
            Qt::QueuedConnection);
        const QString reason = reasonOf(std::move(started), [&] { viewer.close(); });
        // No frame event comes before the close, so the update never finished.
        EXPECT_EQ(events, QStringList{QStringLiteral("close")});
        EXPECT_EQ(viewer.frames(), 0);
        // At most three rectangles are applied before the close takes effect; the remaining
        // seventeen are dropped.
        EXPECT_LE(viewer.frameBuffer()->version() - before, 3) << "the rest of the update was dropped";
        EXPECT_TRUE(reason.startsWith(QStringLiteral("the peer closed the connection")))
            << reason.toStdString();
    }
}

// The owner may close the viewer from inside onFrame and at once let go of what its callback uses,
// the connection's socket included: no callback follows, though more updates were buffered.
TEST(RfbViewerCallbacks, CloseFromInsideOnFrame) {
    vesk::test::Loopback link;
    RfbViewer viewer;
    struct Owner {
        qint64 lastVersion = 0;
    };
    // The owner lives on the heap and is deleted inside the callback, so any later callback would
    // touch freed memory.
    auto* owner = new Owner;
    int calls = 0;
    viewer.onFrame = [&](qint64 version) {
        ++calls;
        owner->lastVersion = version;
        viewer.close();
        delete owner;
        // Resetting the near socket from inside the callback is allowed; the viewer must not use
        // it afterwards.
        link.near.reset();
    };
    auto started = viewer.start(link.near.get(), link.nearInbox);
    link.far->write(hostGreeting(4, 2));
    ASSERT_TRUE(waitUntil([&] { return viewer.running(); }));
    // Three empty updates are buffered together; without the close each would count as a frame and
    // call onFrame.
    link.nearInbox->add(hex("00 00 0000  00 00 0000  00 00 0000"));
    EXPECT_EQ(reasonOf(std::move(started), [&] { viewer.close(); }),
              QStringLiteral("the peer closed the connection (1 byte(s) short of a message)"));
    // Only the first of the three buffered updates reaches onFrame.
    EXPECT_EQ(calls, 1);
}

} // namespace

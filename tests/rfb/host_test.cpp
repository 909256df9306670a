// The host driver against a viewer played by hand-written bytes over a loopback connection.
#include "rfb/encoders.h"
#include "rfb/rfb_host.h"
#include "rfb/rfb_messages.h"
#include "rfb/rfb_writer.h"
#include "rfb_test_support.h"
#include "support/async_test.h"

#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace vesk;
using vesk::test::hex;
using vesk::test::readExactly;
using vesk::test::reasonOf;
using vesk::test::reasonOnce;
using vesk::test::runAsync;
using vesk::test::waitUntil;

namespace {

struct HostTest : ::testing::Test, vesk::test::ScriptedPeer {
    HostTest() { paintGradient(); }
    ~HostTest() override {
        host.stop();
        reason();
    }

    void paintGradient() {
        auto px = fb->pixels();
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] = std::uint8_t(i * 7 % 251);
    }
    void start() { serving.emplace(host.serve(link.near.get(), link.nearInbox)); }
    QString reason() {
        return reasonOnce(serving, [this] { host.stop(); });
    }

    void handshake() {
        start();
        send(rfbVersion());
        ASSERT_EQ(read(12), rfbVersion());
        ASSERT_EQ(read(2), hex("01 01"));
        send(hex("00 00 00 01"));
        ASSERT_EQ(read(4), hex("00 00 00 00"));
        send(hex("00"));
        ASSERT_EQ(read(28), rfbBytes(RfbServerInit{fb->width(), fb->height(), PixelFormat::standard(),
                                                   QStringLiteral("desk")}));
    }
    // The next update's start (its rectangle count) and rectangle headers.
    int readUpdateStart() {
        EXPECT_EQ(read(1), hex("00"));
        return runAsync(RfbFramebufferUpdate::read(RfbCursor(*link.farInbox))).rectangles;
    }
    RfbRectangle readHeader() { return runAsync(RfbRectangle::read(RfbCursor(*link.farInbox))); }
    QByteArray rawOf(RfbRect r, const PixelFormat& f = PixelFormat::standard()) {
        RfbWriter w;
        writeRaw(w, *fb, r, f);
        return w.take();
    }
    QByteArray hextileOf(RfbRect r) {
        RfbWriter w;
        writeHextile(w, *fb, r, PixelFormat::standard());
        return w.take();
    }

    std::shared_ptr<RfbFrameBuffer> fb = std::make_shared<RfbFrameBuffer>(64, 48);
    std::vector<RfbInput> inputs;
    QStringList said;
    RfbHost host{QStringLiteral("desk"), fb, [this](const RfbInput& i) { inputs.push_back(i); },
                 [this](const QString& line) { said << line; }};
    std::optional<QCoro::Task<QString>> serving;
};

TEST_F(HostTest, HandshakeAnnouncesTheDesktop) {
    handshake();
    EXPECT_EQ(said, QStringList{QStringLiteral("serving 64x48 to 127.0.0.1")});
    EXPECT_TRUE(host.running());
    EXPECT_EQ(host.bytesSent(), 2 + 4 + 28);
    EXPECT_EQ(host.bytesReceived(), 12 + 4 + 1);
}

TEST_F(HostTest, AcceptsAnyThreeDotVersion) {
    start();
    send(QByteArray("RFB 003.003\n"));
    read(12);
    EXPECT_EQ(read(2), hex("01 01"));
}

TEST_F(HostTest, HandshakeRefusals) {
    struct Case {
        QByteArray sent;
        const char* reason;
    } cases[] = {
        {"HELLO WORLD\n", "the peer did not offer an RFB version: HELLO WORLD"},
        {hex("52 46 42 20 30 30 33 2e ff fe 38 0a"),
         "the session failed: the peer's version line is not valid UTF-8"},
        // Control characters of the peer's text never reach the reason.
        {"RFB \x1b[2J\x07x\r\n", "the peer did not offer an RFB version: RFB \uFFFD[2J\uFFFDx"},
        {"RFB 003.008\n" + hex("00 00 00 02"),
         "this host offers no authentication, and the viewer asked for type 2"},
        // A one-byte choice leaves the host waiting for three more; the next bytes complete another number.
        {"RFB 003.008\n" + hex("01 00 00 00"),
         "this host offers no authentication, and the viewer asked for type 16777216"},
    };
    for (const auto& c : cases) {
        vesk::test::Loopback link;
        RfbHost host(QStringLiteral("desk"), fb, {}, {});
        auto serving = host.serve(link.near.get(), link.nearInbox);
        link.far->write(c.sent);
        EXPECT_EQ(reasonOf(std::move(serving), [&] { host.stop(); }), QString::fromUtf8(c.reason));
        EXPECT_FALSE(host.running());
        // After a refused security type nothing but the security list went out.
        EXPECT_TRUE(waitUntil([&] { return link.farInbox->stopped(); }));
        EXPECT_LE(link.farInbox->unread(), 12 + 2);
    }
}

TEST_F(HostTest, OneByteSecurityChoiceWaitsForFour) {
    start();
    send(rfbVersion() + hex("01"));
    read(14);
    EXPECT_TRUE(quiet());
    send(hex("00 00 00"));
    EXPECT_EQ(reason(),
              QStringLiteral("this host offers no authentication, and the viewer asked for type 16777216"));
}

TEST_F(HostTest, FirstRequestGetsTheWholePictureAndRequestsCollapse) {
    handshake();
    send(hex("04 00 0000 0000 0001 0001")); // not incremental: the whole picture, whatever is asked
    ASSERT_EQ(readUpdateStart(), 1);
    const RfbRectangle r = readHeader();
    EXPECT_EQ(r.rect, RfbRect(0, 0, 64, 48));
    EXPECT_EQ(r.encoding, RfbEncoding::raw);
    EXPECT_EQ(read(64 * 48 * 4), rawOf({0, 0, 64, 48}));

    send(hex("04 01 0000 0000 0040 0030 04 01 0000 0000 0040 0030"));
    EXPECT_TRUE(quiet()) << "no damage, no update";
    fb->markDirty({3, 4, 2, 1});
    fb->markDirty({10, 4, 1, 2});
    ASSERT_EQ(readUpdateStart(), 1);
    EXPECT_EQ(readHeader().rect, RfbRect(3, 4, 8, 2));
    EXPECT_EQ(read(8 * 2 * 4), rawOf({3, 4, 8, 2}));
    EXPECT_EQ(host.framesSent(), 2);
    fb->markDirty({0, 0, 1, 1});
    EXPECT_TRUE(quiet()) << "both requests were answered by one update";
}

TEST_F(HostTest, HextileOnlyAboveTheThresholdAndOnlyWhenListed) {
    fb->resize(100, 100);
    paintGradient();
    fb->takeDamage();
    handshake();
    send(hex("03 00 0002 00000000 00000005"));
    struct Case {
        RfbRect damage;
        int encoding;
    } cases[] = {{{0, 0, 64, 64}, RfbEncoding::raw}, {{0, 0, 65, 64}, RfbEncoding::hextile}};
    for (const auto& c : cases) {
        fb->markDirty(c.damage);
        send(hex("04 01 0000 0000 0064 0064"));
        ASSERT_EQ(readUpdateStart(), 1);
        const RfbRectangle r = readHeader();
        EXPECT_EQ(r.rect, c.damage);
        EXPECT_EQ(r.encoding, c.encoding);
        const QByteArray payload = c.encoding == RfbEncoding::raw ? rawOf(c.damage) : hextileOf(c.damage);
        EXPECT_EQ(read(payload.size()), payload);
    }
    send(hex("03 00 0001 00000000"));
    fb->markDirty({0, 0, 65, 64});
    send(hex("04 01 0000 0000 0064 0064"));
    ASSERT_EQ(readUpdateStart(), 1);
    EXPECT_EQ(readHeader().encoding, RfbEncoding::raw);
    EXPECT_FALSE(host.hextile());
}

TEST_F(HostTest, SixteenBitPixelFormat) {
    handshake();
    send(hex("02 000000 10 10 00 01 001F 003F 001F 0B 05 00 000000"));
    fb->markDirty({1, 1, 3, 2});
    send(hex("04 01 0000 0000 0040 0030"));
    ASSERT_EQ(readUpdateStart(), 1);
    EXPECT_EQ(readHeader().rect, RfbRect(1, 1, 3, 2));
    EXPECT_EQ(read(3 * 2 * 2), rawOf({1, 1, 3, 2}, host.pixelFormat()));
    EXPECT_EQ(host.pixelFormat().bitsPerPixel, 16);
}

TEST_F(HostTest, DesktopSizeComesBeforeTheNewPicture) {
    handshake();
    fb->resize(20, 10);
    paintGradient();
    send(hex("04 01 0000 0000 0040 0030"));
    ASSERT_EQ(readUpdateStart(), 2);
    const RfbRectangle size = readHeader();
    EXPECT_EQ(size.rect, RfbRect(0, 0, 20, 10));
    EXPECT_EQ(size.encoding, RfbEncoding::desktopSize);
    const RfbRectangle picture = readHeader();
    EXPECT_EQ(picture.rect, RfbRect(0, 0, 20, 10));
    EXPECT_EQ(read(20 * 10 * 4), rawOf({0, 0, 20, 10}));
}

TEST_F(HostTest, InputEventsArriveInWireOrderUnchanged) {
    handshake();
    send(hex("05 01 000000 0000FF0D"
             "06 00 09 1388 0005"
             "07 000000 00000003 616263"
             "05 00 000000 00000061"));
    ASSERT_TRUE(waitUntil([this] { return inputs.size() == 3; }));
    EXPECT_EQ(inputs[0], RfbInput(RfbKey{0xFF0D, true}));
    EXPECT_EQ(inputs[1], RfbInput(RfbPointer{5000, 5, 9}));
    EXPECT_EQ(inputs[2], RfbInput(RfbKey{0x61, false}));
}

TEST_F(HostTest, HostileViewers) {
    struct Case {
        const char* name;
        QByteArray sent;
        const char* reason;
    } cases[] = {
        {"type 0", hex("00"), "unknown client message type 0"},
        {"type 8", hex("08"), "unknown client message type 8"},
        {"type 255", hex("FF 00 00"), "unknown client message type 255"},
        {"no pixel bytes", hex("02 000000 00 18 00 01 00FF 00FF 00FF 10 08 00 000000"),
         "the viewer asked for a pixel format this host cannot encode (0 bits per pixel)"},
        {"three bytes a pixel", hex("02 000000 18 18 00 01 00FF 00FF 00FF 10 08 00 000000"),
         "the viewer asked for a pixel format this host cannot encode (24 bits per pixel)"},
        {"widest pixel", hex("02 000000 FF 18 00 01 00FF 00FF 00FF 10 08 00 000000"),
         "the viewer asked for a pixel format this host cannot encode (255 bits per pixel)"},
        {"cut short", hex("05 01 00"), "the peer closed the connection (6 byte(s) short of a message)"},
        {"huge cut text", hex("07 000000 FFFFFFFF") + QByteArray(1 << 20, 'a'),
         "the peer closed the connection (4293918719 byte(s) short of a message)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vesk::test::Loopback link;
        RfbHost host(QStringLiteral("desk"), fb, {}, {});
        auto serving = host.serve(link.near.get(), link.nearInbox);
        const QByteArray sent = rfbVersion() + hex("00 00 00 01 00") + c.sent;
        link.far->write(sent);
        if (QByteArrayView(c.reason).startsWith("the peer closed")) {
            // Hang up once everything has arrived.
            ASSERT_TRUE(waitUntil([&] { return link.nearInbox->received() == sent.size(); }));
            link.far->disconnectFromHost();
        }
        EXPECT_EQ(reasonOf(std::move(serving), [&] { host.stop(); }), QString::fromUtf8(c.reason));
        // A huge announced length is skipped piece by piece, never buffered whole.
        EXPECT_LE(link.nearInbox->capacity(), 2 * RfbInbox::kHighWater);
    }
}

TEST_F(HostTest, StopEndsTheConnectionFromOutside) {
    handshake();
    host.stop();
    EXPECT_EQ(reason(), QStringLiteral("the peer closed the connection (1 byte(s) short of a message)"));
    EXPECT_TRUE(waitUntil([this] { return link.farInbox->stopped(); }));
    EXPECT_FALSE(host.running());
    host.stop(); // again: nothing happens
}

TEST_F(HostTest, ViewerHangingUpBetweenMessages) {
    handshake();
    link.far->disconnectFromHost();
    EXPECT_EQ(reason(), QStringLiteral("the peer closed the connection (1 byte(s) short of a message)"));
}

// The owner may stop the host from inside say or onInput and at once let go of what its callbacks use, the
// connection's socket included: no callback follows, though more input was buffered.
TEST(RfbHostCallbacks, StopFromInsideACallback) {
    const QByteArray keys = hex("05 01 000000 00000061  05 01 000000 00000062");
    struct Case {
        const char* name;
        bool inSay;
    } cases[] = {{"say", true}, {"onInput", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vesk::test::Loopback link;
        struct Owner {
            int events = 0;
        };
        auto* owner = new Owner;
        int calls = 0;
        std::function<void()> leave;
        RfbHost host(
            QStringLiteral("desk"), std::make_shared<RfbFrameBuffer>(8, 8),
            [&](const RfbInput&) {
                ++calls;
                ++owner->events;
                if (!c.inSay) leave();
            },
            [&](const QString&) {
                ++calls;
                ++owner->events;
                if (c.inSay) leave();
            });
        leave = [&] {
            host.stop();
            delete owner;
            link.near.reset();
        };
        // The viewer's whole side is buffered before the host reads any of it.
        link.nearInbox->add(rfbVersion() + hex("00 00 00 01 00") + keys);
        auto serving = host.serve(link.near.get(), link.nearInbox);
        EXPECT_EQ(reasonOf(std::move(serving), [&] { host.stop(); }),
                  QStringLiteral("the peer closed the connection (1 byte(s) short of a message)"));
        EXPECT_EQ(calls, c.inSay ? 1 : 2) << "say, then one key at most";
    }
}

TEST_F(HostTest, BytesReceivedIncludeTheGreeting) {
    const QByteArray greeting = "VESK-VISIT ticket\n";
    send(greeting);
    ASSERT_EQ(runAsync(readExactly(link.nearInbox, greeting.size())), greeting);
    handshake();
    EXPECT_EQ(host.bytesReceived(), greeting.size() + 12 + 4 + 1);
}

} // namespace

// The cut-off is sized from the pixel format in use: at one byte a pixel it comes four times sooner.
TEST(RfbHostCutOff, AViewerThatAsksButNeverReadsIsCutOff) {
    struct Case {
        const char* name;
        QByteArray setFormat;
        int bytesPerPixel;
    } cases[] = {
        {"standard", {}, 4},
        {"one byte a pixel", hex("02 000000 08 08 00 01 0007 0007 0003 00 03 06 000000"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vesk::test::Loopback link;
        auto fb = std::make_shared<RfbFrameBuffer>(256, 256);
        RfbHost host(QStringLiteral("desk"), fb, {}, {});
        auto serving = host.serve(link.near.get(), link.nearInbox);
        // From here on the viewer's socket takes in almost nothing, so the host's updates pile up unsent.
        QObject::disconnect(link.far.get(), &QIODevice::readyRead, nullptr, nullptr);
        link.far->setReadBufferSize(1);
        link.far->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
        link.far->write(rfbVersion() + hex("00 00 00 01 00") + c.setFormat);
        QTimer asking;
        QObject::connect(&asking, &QTimer::timeout,
                         [&] { link.far->write(hex("04 00 0000 0000 0100 0100")); });
        asking.start(1);
        EXPECT_TRUE(waitUntil([&] { return !host.running() && host.framesSent() > 0; }, 20000));
        asking.stop();
        const QString reason = reasonOf(std::move(serving), [&] { host.stop(); });
        const QString prefix = QStringLiteral("the viewer stopped reading updates (");
        ASSERT_TRUE(reason.startsWith(prefix)) << reason.toStdString();
        const qint64 unsent = reason.mid(prefix.size()).section(u' ', 0, 0).toLongLong();
        const qint64 picture = qint64(256) * 256 * c.bytesPerPixel;
        const qint64 limit = 2 * picture + RfbHost::kUnsentSlack;
        EXPECT_GT(unsent, limit);
        EXPECT_LE(unsent, limit + picture + 64) << "at most one update past the limit";
    }
}

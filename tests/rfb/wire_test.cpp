#include "rfb/rfb_errors.h"
#include "rfb/rfb_inbox.h"
#include "rfb/rfb_socket.h"
#include "rfb/rfb_wire.h"
#include "rfb/rfb_writer.h"
#include "rfb_test_support.h"
#include "support/async_test.h"

#include <QSet>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace vesk;
using vesk::test::caught;
using vesk::test::hex;
using vesk::test::readExactly;
using vesk::test::runAsync;

namespace {

QByteArray bytesOf(RfbView v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

QByteArray filled(qsizetype n, char c = 'x') {
    return QByteArray(n, c);
}

// Consumes n bytes without going through the event loop; they must be buffered.
void consume(RfbInbox& inbox, qsizetype n) {
    auto need = inbox.require(n);
    ASSERT_TRUE(need.await_ready());
    need.await_resume();
}

TEST(RfbRect, ClampsToThePicture) {
    struct Case {
        RfbRect in;
        RfbRect out;
    } cases[] = {
        {{10, 10, 100, 50}, {10, 10, 40, 30}}, {{60, 0, 10, 10}, {50, 0, 0, 10}},
        {{0, 0, 50, 40}, {0, 0, 50, 40}},      {{0, 45, 10, 10}, {0, 40, 10, 0}},
        {{-5, -5, 20, 20}, {0, 0, 15, 15}}, // a negative origin is cut to the picture
        {{5, 5, -3, 4}, {5, 5, 0, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.in.clampTo(50, 40), c.out) << c.in.toString().toStdString();
    EXPECT_TRUE(RfbRect(60, 0, 10, 10).clampTo(50, 40).isEmpty());
}

TEST(RfbRect, TextEqualityAndHash) {
    EXPECT_EQ(RfbRect(0, 0, 640, 480).toString(), QStringLiteral("640x480@0,0"));
    EXPECT_EQ(RfbRect(3, 4, 1, 2).toString(), QStringLiteral("1x2@3,4"));
    QSet<RfbRect> set{{1, 2, 3, 4}, {1, 2, 3, 4}, {4, 3, 2, 1}};
    EXPECT_EQ(set.size(), 2);
}

TEST(RfbEncoding, Names) {
    EXPECT_EQ(RfbEncoding::name(0), QStringLiteral("Raw"));
    EXPECT_EQ(RfbEncoding::name(1), QStringLiteral("CopyRect"));
    EXPECT_EQ(RfbEncoding::name(5), QStringLiteral("Hextile"));
    EXPECT_EQ(RfbEncoding::name(-239), QStringLiteral("Cursor"));
    EXPECT_EQ(RfbEncoding::name(-224), QStringLiteral("LastRect"));
    EXPECT_EQ(RfbEncoding::name(-223), QStringLiteral("DesktopSize"));
    EXPECT_EQ(RfbEncoding::name(7), QStringLiteral("encoding 7"));
}

TEST(RfbVersion, LineAndAcceptance) {
    EXPECT_EQ(rfbVersion(), QByteArray("RFB 003.008\n"));
    EXPECT_TRUE(rfbAcceptsVersion(QStringLiteral("RFB 003.003\n")));
    EXPECT_FALSE(rfbAcceptsVersion(QStringLiteral("RFB 004.000\n")));
    const QByteArray bad = hex("52 46 42 20 30 30 33 2e ff fe 38 0a");
    EXPECT_THROW(rfbVersionText(RfbView(reinterpret_cast<const std::uint8_t*>(bad.data()), 12)), VeskError);
}

TEST(RfbWriter, BigEndianFieldsPaddingAndText) {
    RfbWriter w;
    w.u8(5);
    w.u8(1);
    w.pad();
    w.u32(65307);
    EXPECT_EQ(w.take(), hex("05 01 00 00 00 00 00 FF 1B"));
    EXPECT_EQ(w.size(), 0);

    w.u32(-223);
    w.u16(0x12345);
    w.u8(0x1FF);
    w.text(QStringLiteral("é"));
    EXPECT_EQ(w.take(), hex("FF FF FF 21 23 45 FF 00 00 00 02 C3 A9"));
}

TEST(RfbClosed, Texts) {
    EXPECT_STREQ(RfbClosed(std::nullopt, 1).what(),
                 "the peer closed the connection (1 byte(s) short of a message)");
    EXPECT_STREQ(RfbClosed(QStringLiteral("Connection reset"), 4).what(),
                 "the connection failed: Connection reset");
    EXPECT_EQ(rfbEndReason(std::make_exception_ptr(RfbProtocolError(QStringLiteral("boom")))),
              QStringLiteral("boom"));
    EXPECT_EQ(rfbEndReason(std::make_exception_ptr(std::runtime_error("disk on fire"))),
              QStringLiteral("the session failed: disk on fire"));
}

TEST(RfbInbox, RequireOfNothingCompletesAtOnceEvenWhenStopped) {
    RfbInbox inbox;
    inbox.stop();
    auto need = inbox.require(0);
    ASSERT_TRUE(need.await_ready());
    EXPECT_TRUE(need.await_resume().empty());
}

TEST(RfbInbox, BufferedBytesOutliveTheStop) {
    RfbInbox inbox;
    inbox.add(hex("01 02 03"));
    inbox.stop();
    auto three = inbox.require(3);
    ASSERT_TRUE(three.await_ready());
    EXPECT_EQ(bytesOf(three.await_resume()), hex("01 02 03"));
    auto two = inbox.require(2);
    ASSERT_TRUE(two.await_ready());
    const auto closed = caught<RfbClosed>([&] { two.await_resume(); });
    ASSERT_TRUE(closed) << "a read past a clean end must fail";
    EXPECT_EQ(closed->missing(), 2);
    EXPECT_FALSE(closed->error().has_value());
    EXPECT_STREQ(closed->what(), "the peer closed the connection (2 byte(s) short of a message)");
}

TEST(RfbInbox, ReadingEverythingRewindsToTheFront) {
    RfbInbox inbox;
    inbox.add(filled(100));
    consume(inbox, 100);
    EXPECT_EQ(inbox.readPos(), 0);
    EXPECT_EQ(inbox.writePos(), 0);
    inbox.add(filled(5));
    EXPECT_EQ(inbox.writePos(), 5);
}

TEST(RfbInbox, CompactsBeforeGrowingAndDoublesWhenFull) {
    RfbInbox compacting;
    compacting.add(filled(60000));
    consume(compacting, 40000); // 20000 unread from index 40000
    compacting.add(filled(30000));
    EXPECT_EQ(compacting.capacity(), 65536);
    EXPECT_EQ(compacting.readPos(), 0);
    EXPECT_EQ(compacting.writePos(), 50000);

    RfbInbox growing;
    growing.add(filled(60000));
    growing.add(filled(10000, 'y'));
    EXPECT_EQ(growing.capacity(), 131072);
    consume(growing, 59999);
    auto tail = growing.require(2);
    ASSERT_TRUE(tail.await_ready());
    EXPECT_EQ(bytesOf(tail.await_resume()), QByteArray("xy"));
    EXPECT_EQ(growing.received(), 70000);
}

TEST(RfbInbox, WaitingReaderResumesOnceAllItsBytesAreThere) {
    auto inbox = std::make_shared<RfbInbox>();
    auto reading = readExactly(inbox, 6);
    inbox->add(hex("01 02"));
    vesk::test::runTurns(3);
    inbox->add(hex("03 04 05 06 07"));
    EXPECT_EQ(runAsync(std::move(reading)), hex("01 02 03 04 05 06"));
    EXPECT_EQ(inbox->unread(), 1);
}

TEST(RfbInbox, StopWakesTheReaderWithTheFailure) {
    auto clean = std::make_shared<RfbInbox>();
    auto reading = readExactly(clean, 4);
    clean->add(hex("01"));
    clean->stop();
    const auto closed = caught<RfbClosed>([&] { runAsync(std::move(reading)); });
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->missing(), 3);

    auto failed = std::make_shared<RfbInbox>();
    auto failing = readExactly(failed, 1);
    failed->stop(QStringLiteral("Connection reset by peer"));
    const auto broken = caught<RfbClosed>([&] { runAsync(std::move(failing)); });
    ASSERT_TRUE(broken);
    EXPECT_STREQ(broken->what(), "the connection failed: Connection reset by peer");
}

// A socket that fails the way Qt reports a broken connection: the error first, then the end it causes.
struct BreakingSocket : QTcpSocket {
    void breakWith(const QString& text) {
        setSocketError(QAbstractSocket::NetworkError);
        setErrorString(text);
        Q_EMIT errorOccurred(QAbstractSocket::NetworkError);
        Q_EMIT disconnected();
    }
};

TEST(RfbSocket, AFailureOutlivesTheEndThatFollowsIt) {
    BreakingSocket socket;
    const auto inbox = attachInbox(socket);
    socket.breakWith(QStringLiteral("Connection timed out"));
    auto need = inbox->require(1);
    ASSERT_TRUE(need.await_ready());
    const auto closed = caught<RfbClosed>([&] { need.await_resume(); });
    ASSERT_TRUE(closed);
    EXPECT_STREQ(closed->what(), "the connection failed: Connection timed out");
}

QCoro::Task<std::vector<qint64>> readFields(std::shared_ptr<RfbInbox> inbox) {
    RfbCursor from(*inbox);
    std::vector<qint64> out;
    out.push_back(co_await from.u8());
    out.push_back(co_await from.u16());
    out.push_back(co_await from.u32());
    out.push_back(co_await from.i32());
    co_await from.skip(200000);
    out.push_back(co_await from.u8());
    co_return out;
}

TEST(RfbCursor, ReadsFieldsAndSkipsLongRunsInBoundedPieces) {
    auto inbox = std::make_shared<RfbInbox>();
    inbox->add(hex("FE 12 34 FF FF FF 21 FF FF FF 21"));
    auto reading = readFields(inbox);
    // 200000 skipped bytes arrive in pieces; the inbox never needs to hold them all.
    for (int i = 0; i < 50; ++i) {
        inbox->add(filled(4000));
        vesk::test::runTurns(2);
    }
    inbox->add(hex("07"));
    EXPECT_EQ(runAsync(std::move(reading)), (std::vector<qint64>{0xFE, 0x1234, 0xFFFFFF21, -223, 7}));
    EXPECT_EQ(inbox->capacity(), 65536);
}

} // namespace

#include "async/race.h"
#include "rfb/rfb_errors.h"
#include "rfb/rfb_inbox.h"
#include "rfb/rfb_socket.h"
#include "rfb/rfb_wire.h"
#include "rfb/rfb_writer.h"
#include "rfb_test_support.h"
#include "support/async_test.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSet>
#include <QTcpSocket>
#include <cstring>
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

// A peek shows every unread byte and consumes none; a peek for more than is there waits, and fails as a
// read would once the stream has ended.
TEST(RfbInbox, PeekShowsWhatIsThereAndConsumesNothing) {
    RfbInbox inbox;
    inbox.add(hex("01 02 03"));
    auto one = inbox.peek(1);
    ASSERT_TRUE(one.await_ready());
    EXPECT_EQ(bytesOf(one.await_resume()), hex("01 02 03"));
    EXPECT_EQ(inbox.unread(), 3);
    inbox.consume(2);
    auto more = inbox.peek(4);
    EXPECT_FALSE(more.await_ready());
    inbox.stop();
    ASSERT_TRUE(more.await_ready());
    const auto closed = caught<RfbClosed>([&] { more.await_resume(); });
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->missing(), 3);
    inbox.consume(1);
    EXPECT_EQ(inbox.readPos(), 0) << "consuming the last byte rewinds to the front";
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

// A peer floods a connection that nobody reads yet (as while the host has the broker check a ticket):
// the inbox stops taking bytes a little above what one read needs, TCP holds the peer back, and the
// reader that comes later still gets every byte, in order.
TEST(RfbSocket, AFloodNobodyReadsIsHeldBack) {
    vesk::test::Loopback link;
    // A fixed kernel buffer, so that TCP pushes back long before the flood is through.
    link.near->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 256 * 1024);
    QByteArray flood(16 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < flood.size(); ++i)
        flood[i] = char(i ^ (i >> 11));
    link.far->write(flood);

    // Watch until the peer's queue stops draining, or the inbox passes its bound.
    QElapsedTimer still;
    still.start();
    QDeadlineTimer deadline(10000);
    qint64 queued = link.far->bytesToWrite();
    while (still.elapsed() < 200 && !deadline.hasExpired() && link.far->bytesToWrite() > 0 &&
           link.nearInbox->unread() <= RfbInbox::kHighWater) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (link.far->bytesToWrite() != queued) {
            queued = link.far->bytesToWrite();
            still.restart();
        }
    }
    EXPECT_LE(link.nearInbox->unread(), RfbInbox::kHighWater);
    EXPECT_GT(link.far->bytesToWrite(), 0) << "TCP held the peer back";

    auto readsAll = [](std::shared_ptr<RfbInbox> inbox, QByteArray expected) -> QCoro::Task<bool> {
        for (qsizetype at = 0; at < expected.size(); at += RfbInbox::kLargestRead) {
            const auto n = std::min(RfbInbox::kLargestRead, expected.size() - at);
            const RfbView v = co_await inbox->require(n);
            if (std::memcmp(v.data(), expected.constData() + at, v.size()) != 0) co_return false;
        }
        co_return true;
    };
    EXPECT_TRUE(runAsync(readsAll(link.nearInbox, flood), std::chrono::seconds(30)));
    EXPECT_LE(link.nearInbox->capacity(), 2 * RfbInbox::kHighWater);
}

// Runs one read to its end and notes how it ended: the bytes it got, or the text of its failure.
QCoro::Task<QByteArray> noted(std::shared_ptr<RfbInbox> inbox, qsizetype n,
                              std::shared_ptr<std::optional<QString>> ended) {
    try {
        const QByteArray got = co_await readExactly(inbox, n);
        *ended = QString::fromLatin1(got);
        co_return got;
    } catch (const std::exception& e) {
        *ended = QString::fromUtf8(e.what());
        throw;
    }
}

// A read that lost its race against a time-out still waits on the inbox. Whatever the owner does next,
// closing the connection or reading it again, that read ends and the next one gets the bytes.
TEST(RfbInbox, AReadThatLostItsTimeOutEndsWhenTheConnectionMovesOn) {
    const QString superseded =
        QStringLiteral("another read of this connection started while this one waited");
    struct Case {
        const char* name;
        bool readAgain;
        QString lostEnds;
    } cases[] = {
        {"closed", false, QStringLiteral("the peer closed the connection (4 byte(s) short of a message)")},
        {"read again", true, superseded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inbox = std::make_shared<RfbInbox>();
        auto ended = std::make_shared<std::optional<QString>>();
        EXPECT_THROW(runAsync(withTimeout(noted(inbox, 4, ended), std::chrono::milliseconds(1),
                                          QStringLiteral("no greeting"))),
                     TimeoutError);
        EXPECT_FALSE(ended->has_value()) << "the lost read still waits";
        std::optional<QCoro::Task<QByteArray>> next;
        if (c.readAgain)
            next.emplace(readExactly(inbox, 2));
        else
            inbox->stop();
        vesk::test::runTurns(3);
        EXPECT_EQ(ended->value_or(QStringLiteral("(still waiting)")), c.lostEnds);
        if (next) {
            inbox->add(hex("61 62 63 64"));
            EXPECT_EQ(runAsync(std::move(*next)), QByteArray("ab"));
        }
    }

    // A session that simply lets go of the socket ends the lost read too.
    {
        vesk::test::Loopback link;
        auto ended = std::make_shared<std::optional<QString>>();
        EXPECT_THROW(runAsync(withTimeout(noted(link.nearInbox, 4, ended), std::chrono::milliseconds(1),
                                          QStringLiteral("no greeting"))),
                     TimeoutError);
        link.near.reset();
        vesk::test::runTurns(3);
        EXPECT_EQ(ended->value_or(QStringLiteral("(still waiting)")),
                  QStringLiteral("the peer closed the connection (4 byte(s) short of a message)"));
    }

    // A reader woken for its bytes but not yet resumed is still the reader: a second one that comes in
    // between takes the bytes, and the first learns why it got none.
    auto inbox = std::make_shared<RfbInbox>();
    auto ended = std::make_shared<std::optional<QString>>();
    auto first = noted(inbox, 2, ended);
    inbox->add(hex("78 79"));
    EXPECT_EQ(runAsync(readExactly(inbox, 2)), QByteArray("xy"));
    vesk::test::runTurns(3);
    EXPECT_EQ(ended->value_or(QString()), superseded);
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

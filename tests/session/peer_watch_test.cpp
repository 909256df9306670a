// The watch on one connection, over a pair of loopback sockets and a manual clock: only what the peer
// sends counts as a sign of life, whatever the kernel and the far end do with what this side sends.
#include "session/peer_watch.h"
#include "support/async_test.h"
#include "support/manual_clock.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// A connection on loopback: the watched side, its watch looking every millisecond of wall time at the
// manual clock, and the peer played by the test.
struct WatchedPair {
    QTcpServer server;
    QTcpSocket peer;
    std::unique_ptr<QTcpSocket> watched;
    ManualClock clock;
    std::optional<PeerWatch> watch;
    int looks = 0;
    qint64 received = 0;

    WatchedPair() {
        server.listen(QHostAddress::LocalHost);
        peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (runUntil([this] { return server.hasPendingConnections(); }))
            watched.reset(server.nextPendingConnection());
        runUntil([this] { return peer.state() == QAbstractSocket::ConnectedState; });
        if (watched) watch.emplace(*watched, clock, 1ms, [this] { ++looks; });
    }
    bool ready() const { return watched && peer.state() == QAbstractSocket::ConnectedState; }
    // Until the watch has looked again, so that what the loop delivered meanwhile has reached it.
    bool look() {
        const int before = looks;
        return runUntil([&] { return looks > before; });
    }
    // The peer takes what has come, or at most limit bytes of it; gives what it has received so far.
    qint64 take(std::optional<qint64> limit = std::nullopt) {
        received += (limit ? peer.read(*limit) : peer.readAll()).size();
        return received;
    }
};

// Ten seconds pass, then one thing happens on the connection: only a byte from the peer ends the silence.
TEST(PeerWatch, OnlyAByteFromThePeerIsASignOfLife) {
    struct Case {
        const char* name;
        std::function<bool(WatchedPair&)> act;
        std::chrono::seconds silence;
        std::chrono::seconds quiet;
    };
    const Case cases[] = {
        {"nothing", [](WatchedPair&) { return true; }, 10s, 10s},
        {"the peer sends a byte",
         [](WatchedPair& p) {
             p.peer.write("x");
             return runUntil([&] { return p.watched->bytesAvailable() > 0; });
         },
         0s, 10s},
        {"this side sends a message the peer takes",
         [](WatchedPair& p) {
             p.watched->write("hello");
             return runUntil([&] { return p.take() == 5; });
         },
         10s, 0s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedPair pair;
        ASSERT_TRUE(pair.ready());
        pair.clock.advance(10s);
        ASSERT_TRUE(c.act(pair));
        ASSERT_TRUE(pair.look());
        EXPECT_EQ(pair.watch->silence(), c.silence);
        EXPECT_EQ(pair.watch->quiet(), c.quiet);
    }
}

// The peer takes eight megabytes from this side at its own pace, a piece every second, and says nothing:
// the kernel's buffers filling and emptying tell nothing of it (a relay, or the kernel of a peer whose
// program hangs, takes the bytes the same way), so the silence runs on all the while.
TEST(PeerWatch, AFarEndThatTakesWhatThisSideSendsIsNoSignOfLife) {
    constexpr qint64 kSent = 8 * 1024 * 1024;
    constexpr qint64 kPiece = 256 * 1024;
    WatchedPair pair;
    ASSERT_TRUE(pair.ready());
    pair.peer.setReadBufferSize(kPiece);
    pair.watched->write(QByteArray(kSent, 'p'));
    std::chrono::seconds elapsed{0};
    while (pair.received < kSent && elapsed < 600s) {
        pair.clock.advance(1s);
        ++elapsed;
        const qint64 before = pair.received;
        ASSERT_TRUE(runUntil([&] {
            pair.take(before + kPiece - pair.received);
            return pair.received == before + kPiece || pair.received == kSent;
        })) << "after "
            << elapsed.count() << " s";
        ASSERT_TRUE(pair.look());
        ASSERT_EQ(pair.watch->silence(), elapsed) << "with " << pair.received << " bytes taken";
    }
    EXPECT_EQ(pair.received, kSent);
}

// The rule both sides apply: this side speaks at the last look before it would have been quiet for its
// own longest quiet, and the peer is gone after its longest silence, unless bytes of it still wait unread
// in the socket (a loop that stalled that long has not taken them in yet).
TEST(PeerWatch, TheRuleSpeaksInTimeAndCallsAPeerGoneOnlyWithNothingOfItUnread) {
    const Liveness rule{.look = 20ms, .ownLongestQuiet = 15s, .peerLongestSilence = 45s};
    const auto spin = [] { runUntil([] { return false; }, 100ms); };
    for (const bool bytesWaiting : {false, true}) {
        SCOPED_TRACE(bytesWaiting ? "the peer's bytes wait unread" : "nothing came");
        WatchedPair pair;
        ASSERT_TRUE(pair.ready());
        int spoke = 0;
        int gone = 0;
        PeerWatch watch(
            *pair.watched, pair.clock, rule, [&] { ++spoke; }, [&] { ++gone; });
        pair.clock.advance(14s);
        spin();
        EXPECT_EQ(spoke, 0) << "the next look still comes in time";
        pair.clock.advance(1s);
        EXPECT_TRUE(runUntil([&] { return spoke > 0; }));

        if (bytesWaiting) {
            pair.peer.write("x");
            ASSERT_TRUE(runUntil([&] { return pair.watched->bytesAvailable() > 0; }));
        }
        pair.clock.advance(rule.peerLongestSilence);
        spin();
        EXPECT_EQ(gone, bytesWaiting ? 0 : 1);
    }
}

// The session may lose its socket before it lets the watch go.
TEST(PeerWatch, ASocketGoneFirstLeavesTheWatchCounting) {
    WatchedPair pair;
    ASSERT_TRUE(pair.ready());
    pair.watched.reset();
    pair.clock.advance(3s);
    ASSERT_TRUE(pair.look());
    EXPECT_EQ(pair.watch->silence(), 3s);
}

} // namespace
} // namespace vesk::test

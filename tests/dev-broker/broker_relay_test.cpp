// The relay: its pairing lines, its scripted behaviours, and the joined connection with bounded buffers.
#include "session_fixture.h"

namespace vesk::dev::test {
namespace {

using namespace std::chrono_literals;

class RelayTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        broker.setRelayTimings({.firstLine = 2s, .waitEvery = 100ms, .pairWait = 3s, .drain = 2s});
    }

    // An accepted session whose relay the viewer opened; its relay ticket.
    QString openRelay(const QString& id) {
        const Json open = post(viewer, "/v1/relay/open", {{"session_id", id.toStdString()}}).json();
        return QString::fromStdString(open["relay"].value("ticket", std::string()));
    }

    // Connects and writes the first line; the peer is ready for the relay's answer.
    void arrive(RelayPeer& peer, const QString& ticket, const char* role) {
        ASSERT_TRUE(peer.connectTo(broker.relayPort()));
        peer.sendLine("VESK-RELAY " + ticket.toUtf8() + ' ' + role);
    }

    void expectLine(RelayPeer& peer, const QByteArray& line) {
        const auto got = peer.readLine();
        ASSERT_TRUE(got) << "nothing came, expected " << line.toStdString();
        EXPECT_EQ(*got, line);
    }

    // The viewer arrives, then the host: both are paired, and neither has a line left to read.
    void pair(RelayPeer& viewerSide, RelayPeer& hostSide) {
        const QString ticket = openRelay(accepted());
        arrive(viewerSide, ticket, "viewer");
        arrive(hostSide, ticket, "host");
        expectLine(hostSide, "VESK-RELAY-OK");
        while (auto line = viewerSide.readLine())
            if (*line == "VESK-RELAY-OK") break;
    }
};

QByteArray pattern(qint64 size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) % 251);
    return bytes;
}

TEST_F(RelayTest, PairsTheTwoSidesAndJoinsThemBothWays) {
    const QString id = accepted();
    const QString ticket = openRelay(id);
    RelayPeer viewerSide, hostSide;
    arrive(viewerSide, ticket, "viewer");
    expectLine(viewerSide, "VESK-RELAY-WAIT");
    expectLine(viewerSide, "VESK-RELAY-WAIT"); // again, while alone

    // The host's first line and its first bytes in one write: they follow the OK.
    ASSERT_TRUE(hostSide.connectTo(broker.relayPort()));
    hostSide.send("VESK-RELAY " + ticket.toUtf8() + " host\r\nVESK-VISIT-OK\r\n");
    expectLine(hostSide, "VESK-RELAY-OK");
    std::optional<QByteArray> line;
    while ((line = viewerSide.readLine()) && *line == "VESK-RELAY-WAIT") {
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "VESK-RELAY-OK");
    expectLine(viewerSide, "VESK-VISIT-OK");

    const QByteArray down = pattern(3 << 20, 1), up = pattern(2 << 20, 2);
    hostSide.send(down);
    viewerSide.send(up);
    EXPECT_EQ(viewerSide.readBytes(down.size()), down);
    EXPECT_EQ(hostSide.readBytes(up.size()), up);
    EXPECT_FALSE(hostSide.readLine(200)) << "nothing after OK but the partner's bytes";

    const QList<RelayConnectionInfo> records = broker.relayConnections();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].role, QStringLiteral("viewer"));
    EXPECT_EQ(records[0].sessionId, id);
    EXPECT_TRUE(records[0].paired && records[1].paired);
    EXPECT_EQ(records[0].bytesForwarded, up.size());
    EXPECT_EQ(records[1].bytesForwarded, down.size() + 15);
    EXPECT_EQ(records[1].linesSent, QStringList({"VESK-RELAY-OK"}));
}

TEST_F(RelayTest, FirstLinesItRefuses) {
    const QString id = accepted();
    const QString ticket = openRelay(id);
    const QString declined = request();
    const QString declinedTicket = [&] {
        const QString t = openRelay(declined);
        broker.respondAsHost(declined, false, "no");
        return t;
    }();
    struct Case {
        QByteArray line;
        QByteArray answer;
    } cases[] = {
        {"HELLO", "VESK-RELAY-REJECT bad greeting"},
        {"VESK-RELAY " + ticket.toUtf8(), "VESK-RELAY-REJECT bad greeting"},
        {"VESK-RELAY " + ticket.toUtf8() + " guest", "VESK-RELAY-REJECT bad greeting"},
        {"VESK-RELAY  " + ticket.toUtf8() + " viewer", "VESK-RELAY-REJECT bad greeting"},
        {"VESK-RELAY nosuchticket viewer", "VESK-RELAY-REJECT unknown relay ticket"},
        {"VESK-RELAY " + declinedTicket.toUtf8() + " viewer", "VESK-RELAY-REJECT the session is over"},
        {QByteArray(600, 'x'), "VESK-RELAY-REJECT the first line is longer than 512 bytes"},
    };
    for (const Case& c : cases) {
        RelayPeer peer;
        ASSERT_TRUE(peer.connectTo(broker.relayPort()));
        peer.sendLine(c.line);
        EXPECT_EQ(peer.readLine().value_or("(nothing)"), c.answer) << c.line.left(40).toStdString();
        EXPECT_TRUE(peer.waitClosed()) << c.line.left(40).toStdString();
    }
    // 512 characters (CRs not counted) are a line it reads.
    RelayPeer longest;
    ASSERT_TRUE(longest.connectTo(broker.relayPort()));
    longest.sendLine(QByteArray(256, 'y') + "\r" + QByteArray(256, 'y'));
    EXPECT_EQ(longest.readLine().value_or(""), "VESK-RELAY-REJECT bad greeting");
}

// The relay's lines come from real timers, so how many WAITs fit into the 300 ms a side may wait alone is
// the machine's to say: under wine on a loaded machine, one stall of the loop left room for only the
// first. The WAIT on arrival is certain; that they repeat while a side waits is shown above, where the
// wait alone is thirty times their interval and the test reads only two.
TEST_F(RelayTest, SidesThatNeverPair) {
    broker.setRelayTimings({.firstLine = 200ms, .waitEvery = 20ms, .pairWait = 300ms, .drain = 1s});
    const QString id = accepted();
    const QString ticket = openRelay(id);

    // The mute peer never says anything. Its connection may be gone before this loop hears that it
    // was made, so the relay's own record tells that the relay let it go.
    RelayPeer mute;
    mute.socket.connectToHost(QHostAddress::LocalHost, broker.relayPort());
    ASSERT_TRUE(spinUntil([&] {
        const QList<RelayConnectionInfo> records = broker.relayConnections();
        return !records.isEmpty() && records.last().ended;
    })) << "the relay let the mute peer go";
    EXPECT_EQ(broker.relayConnections().last().firstLine, QString());
    EXPECT_TRUE(mute.waitClosed());

    // Whoever speaks does so at once, but a loaded machine can keep this loop from hearing of its
    // connection for longer than the mute peer's 200 ms.
    broker.setRelayTimings({.firstLine = 2s, .waitEvery = 20ms, .pairWait = 300ms, .drain = 1s});
    RelayPeer alone;
    arrive(alone, ticket, "viewer");
    std::optional<QByteArray> line;
    int waits = 0;
    while ((line = alone.readLine(2000)) && *line == "VESK-RELAY-WAIT")
        ++waits;
    EXPECT_GE(waits, 1);
    EXPECT_EQ(line.value_or(""), "VESK-RELAY-REJECT the other side never arrived");
    EXPECT_TRUE(alone.waitClosed());

    // A newer connection for the same side replaces the one waiting.
    broker.setRelayTimings({.firstLine = 2s, .waitEvery = 50ms, .pairWait = 10s, .drain = 1s});
    RelayPeer first, second;
    arrive(first, ticket, "host");
    expectLine(first, "VESK-RELAY-WAIT");
    arrive(second, ticket, "host");
    expectLine(second, "VESK-RELAY-WAIT");
    while ((line = first.readLine()) && *line == "VESK-RELAY-WAIT") {
    }
    EXPECT_EQ(line.value_or(""), "VESK-RELAY-REJECT replaced by a newer connection");

    // The session's end turns away a side still waiting.
    broker.closeAs(id, "viewer", "left the session");
    while ((line = second.readLine()) && *line == "VESK-RELAY-WAIT") {
    }
    EXPECT_EQ(line.value_or(""), "VESK-RELAY-REJECT the session is over");
    EXPECT_TRUE(second.waitClosed());
}

TEST_F(RelayTest, ScriptedBehaviours) {
    // A WAIT on arrival, then the reject once the 400 ms run out (how many more WAITs come between is
    // the machine's to say, as above).
    broker.setRelayTimings({.firstLine = 2s, .waitEvery = 20ms, .pairWait = 400ms, .drain = 1s});
    using Mode = RelayBehaviour::Mode;
    struct Case {
        RelayBehaviour relay;
        std::vector<QByteArray> lines; // what each side reads first (WAIT lines after them skipped)
        bool closedByRelay;
    } cases[] = {
        {{.mode = Mode::Reject, .text = "gone"}, {"VESK-RELAY-REJECT gone"}, true},
        {{.mode = Mode::Line, .text = "VESK-RELAY-OK "}, {"VESK-RELAY-OK "}, true},
        {{.mode = Mode::Line, .text = "HELLO"}, {"HELLO"}, true},
        {{.mode = Mode::Wait}, {"VESK-RELAY-WAIT", "VESK-RELAY-REJECT the other side never arrived"}, true},
        {{.mode = Mode::Silent}, {}, true},
    };
    for (const Case& c : cases) {
        broker.setSessionDefaults({.relay = c.relay});
        const QString ticket = openRelay(accepted());
        RelayPeer viewerSide, hostSide;
        arrive(viewerSide, ticket, "viewer");
        arrive(hostSide, ticket, "host"); // both there: only Pair would pair them
        for (RelayPeer* side : {&viewerSide, &hostSide}) {
            for (const QByteArray& expected : c.lines) {
                auto got = side->readLine(2000);
                while (got && *got == "VESK-RELAY-WAIT" && expected != "VESK-RELAY-WAIT")
                    got = side->readLine(2000);
                EXPECT_EQ(got.value_or("(nothing)"), expected) << c.relay.text.toStdString();
            }
            if (c.lines.empty()) {
                EXPECT_FALSE(side->readLine(200)) << "silent";
            }
            EXPECT_EQ(side->waitClosed(2000), c.closedByRelay);
        }
    }
}

TEST_F(RelayTest, ACustomGreetingTakesThePlaceOfTheTicketLine) {
    broker.setSessionDefaults({.relay = {.hostGreeting = QStringLiteral("HOST-HELLO 42")}});
    const QString id = accepted();
    const QString ticket = openRelay(id);
    const Json open = post(host, "/v1/relay/open", {{"session_id", id.toStdString()}}).json();
    EXPECT_EQ(open["relay"]["greeting"], "HOST-HELLO 42");
    EXPECT_FALSE(post(viewer, "/v1/relay/open", {{"session_id", id.toStdString()}})
                     .json()["relay"]
                     .contains("greeting"));

    RelayPeer viewerSide, hostSide;
    arrive(viewerSide, ticket, "viewer");
    expectLine(viewerSide, "VESK-RELAY-WAIT");
    ASSERT_TRUE(hostSide.connectTo(broker.relayPort()));
    hostSide.sendLine("HOST-HELLO 42");
    expectLine(hostSide, "VESK-RELAY-OK");
}

TEST_F(RelayTest, AClosingSideStillDeliversWhatItSent) {
    const QString ticket = openRelay(accepted());
    RelayPeer viewerSide, hostSide;
    arrive(viewerSide, ticket, "viewer");
    arrive(hostSide, ticket, "host");
    expectLine(hostSide, "VESK-RELAY-OK");

    // Far more than the relay holds, written and closed before the viewer reads a byte: the host's close
    // completes only as the viewer reads.
    const QByteArray last = pattern(4 << 20, 3);
    hostSide.send(last);
    hostSide.socket.disconnectFromHost();

    QByteArray received;
    spinUntil(
        [&] {
            received += viewerSide.socket.readAll();
            return viewerSide.socket.state() == QAbstractSocket::UnconnectedState;
        },
        20000);
    received += viewerSide.socket.readAll();
    ASSERT_TRUE(received.startsWith("VESK-RELAY-"));
    EXPECT_TRUE(received.endsWith(last)) << received.size() << " bytes";
    EXPECT_EQ(viewerSide.socket.state(), QAbstractSocket::UnconnectedState) << "closed after the last byte";
    EXPECT_EQ(hostSide.socket.state(), QAbstractSocket::UnconnectedState);
}

// Both peers lose the network at once: neither closes, neither sends. The pair ends once no byte went
// either way for the idle limit on the broker's clock.
TEST_F(RelayTest, APairWithoutAByteEitherWayForTwoMinutesEnds) {
    RelayPeer viewerSide, hostSide;
    pair(viewerSide, hostSide);
    const auto ended = [this] {
        const QList<RelayConnectionInfo> records = broker.relayConnections();
        return std::count_if(records.begin(), records.end(), [](const auto& r) { return r.ended; });
    };

    broker.advanceClock(100s);
    hostSide.send("x"); // a byte one way starts the limit afresh
    EXPECT_EQ(viewerSide.readBytes(1), "x");
    broker.advanceClock(119s);
    spinFor(100);
    EXPECT_EQ(ended(), 0) << "not before its time";
    broker.advanceClock(1s);
    EXPECT_TRUE(viewerSide.waitClosed());
    EXPECT_TRUE(hostSide.waitClosed());
    EXPECT_TRUE(spinUntil([&] { return ended() == 2; }));
}

TEST_F(RelayTest, AReaderThatDoesNotReadHoldsBackTheSender) {
    constexpr qint64 bound = 64 * 1024;
    broker.setRelayTimings(
        {.firstLine = 2s, .waitEvery = 5s, .pairWait = 5s, .drain = 2s, .bufferBytes = bound});
    RelayPeer sender, idle;
    idle.socket.setReadBufferSize(bound); // Qt itself would read everything into memory otherwise
    pair(sender, idle);

    const QByteArray flood = pattern(16 << 20, 4);
    sender.send(flood);
    // Until the relay stops taking more: TCP and the bound hold the rest back at the sender.
    qint64 forwarded = -1;
    for (int i = 0; i < 100; ++i) {
        spinFor(100);
        const qint64 now = broker.relayConnections()[0].bytesForwarded;
        if (now == forwarded) break;
        forwarded = now;
    }
    EXPECT_GT(sender.socket.bytesToWrite(), 4 << 20) << "the relay took " << forwarded << " bytes";
    const RelayConnectionInfo held = broker.relayConnections()[0];
    EXPECT_LE(held.peakHeld, 2 * bound + 1024) << "bytes of the sender held by the relay at once";

    // Once the reader reads, everything arrives in order.
    idle.socket.setReadBufferSize(0);
    QByteArray received;
    spinUntil(
        [&] {
            received += idle.socket.readAll();
            return received.size() >= flood.size();
        },
        60000);
    EXPECT_EQ(received.size(), flood.size());
    EXPECT_TRUE(received == flood) << "the bytes arrived out of order";
}

} // namespace
} // namespace vesk::dev::test

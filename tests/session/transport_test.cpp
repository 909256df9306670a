// The transport's pieces: the line reader, the address test, candidates and the plan exchange against the
// development broker, and the viewer's walk over robot hosts and the broker's relay.
#include "rfb/rfb_errors.h"
#include "rfb_test_support.h"
#include "session/candidates.h"
#include "session/transport.h"
#include "session_fixture.h"

namespace vesk::test {
namespace {

QString text(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

// The stream is written as one buffer and read line by line: "VE\rSK\r\n" gives "VESK" because
// carriage returns are dropped anywhere, the 600 'a' come back as 512 then 88, and the 512 'b' are
// returned on reaching the limit, so their own line feed then ends a separate empty line.
TEST(ReadLine, EndsAtLineFeedsDropsCarriageReturnsAndStopsAt512Characters) {
    Loopback link;
    const QByteArray longLine(600, 'a');
    link.far->write("VE\rSK\r\n\r\n" + longLine + "\n\xe9\xff\x01\n" + QByteArray(512, 'b') + "\n");
    // Each call runs one readLine on the same inbox to completion, so successive calls take
    // successive lines in order.
    const auto next = [&] { return runAsync(readLine(link.nearInbox)); };
    EXPECT_EQ(next(), "VESK");
    EXPECT_EQ(next(), "") << "a line of only CR LF is empty";
    EXPECT_EQ(next(), text(longLine.left(512)));
    EXPECT_EQ(next(), text(longLine.mid(512))) << "the rest of a long line is the next line";
    // Compared through QChar code points so each byte must come back as its own character, which
    // QString::fromUtf8 would not give for 0xE9 0xFF.
    EXPECT_EQ(next(), QString(QChar(0xE9)) + QChar(0xFF) + QChar(0x01)) << "bytes are not decoded as UTF-8";
    EXPECT_EQ(next(), text(QByteArray(512, 'b')));
    EXPECT_EQ(next(), "") << "the line feed after exactly 512 characters ends an empty line";
}

// The eight bytes "VESK-VIS" have no line feed before the close, so the reader must fail with
// RfbClosed rather than hand back a partial line.
TEST(ReadLine, FailsWhenTheConnectionEndsInsideALine) {
    Loopback link;
    link.far->write("VESK-VIS");
    link.far->disconnectFromHost();
    EXPECT_THROW(runAsync(readLine(link.nearInbox)), RfbClosed);
}

// 200000 carriage returns never make a line since each is dropped and no line feed follows, so
// only the 200 ms limit can end the read, with the message passed in.
TEST(ReadLine, APeerThatSendsOnlyCarriageReturnsIsCutOffInTime) {
    Loopback link;
    link.far->write(QByteArray(200000, '\r'));
    try {
        runAsync(readLineWithin(link.nearInbox, 200ms, QStringLiteral("too slow"), OneShot()));
        ADD_FAILURE() << "a line came";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(e.message(), "too slow");
    }
    // The capacity bound fails if the reader had let all 200000 bytes build up in the inbox
    // instead of discarding them as they came.
    EXPECT_LE(link.nearInbox->capacity(), 2 * RfbInbox::kHighWater) << "the inbox held what it was sent";
    // Closing the inbox and letting the loop run a few turns lets the timed-out read finish before
    // the link is destroyed at the end of the test.
    link.nearInbox->close(); // as the session closes the connection, which ends the abandoned read
    runTurns(3);
}

// Only 172.16 to 172.31 count in the 172 range, so 172.15 and 172.32 are outside; ::1 and fe80 are
// private in any letter case, while fd00, names, three-part or non-numeric dotted forms and the
// empty string are not.
TEST(IsPrivateAddress, TellsLanAddressesFromOthers) {
    const std::pair<const char*, bool> cases[] = {
        {"10.1.2.3", true},    {"127.0.0.1", true},   {"192.168.1.20", true},
        {"169.254.3.4", true}, {"172.16.0.1", true},  {"172.31.255.255", true},
        {"172.15.0.1", false}, {"172.32.0.1", false}, {"192.169.1.1", false},
        {"8.8.8.8", false},    {"::1", true},         {"fe80::1", true},
        {"FE80::abcd", true},  {"fd00::1", false},    {"desk.local", false},
        {"10.1.2", false},     {"10.a.2.3", false},   {"", false},
    };
    for (auto [address, isPrivate] : cases)
        EXPECT_EQ(isPrivateAddress(QString::fromLatin1(address)), isPrivate) << address;
}

// Arguments are the listening port, the LAN addresses, the observed address and the observed port:
// empty LAN entries are skipped, LAN entries get priority 10 and the observed address public-tcp
// at 40, a nonzero observed port replaces 5900 (40000 here), and port 0 yields no candidates at
// all.
TEST(OurCandidates, LanAddressesThenTheObservedOne) {
    EXPECT_EQ(ourCandidates(5900, {"192.168.1.20", "", "10.0.0.2"}, QString(), 0),
              Json::parse(R"([{"address": "192.168.1.20", "port": 5900, "kind": "lan", "priority": 10},
                              {"address": "10.0.0.2", "port": 5900, "kind": "lan", "priority": 10}])"));
    EXPECT_EQ(
        ourCandidates(5900, {}, QStringLiteral("203.0.113.9"), 0),
        Json::parse(R"([{"address": "203.0.113.9", "port": 5900, "kind": "public-tcp", "priority": 40}])"));
    EXPECT_EQ(ourCandidates(5900, {}, QStringLiteral("203.0.113.9"), 40000)[0]["port"], 40000);
    EXPECT_EQ(ourCandidates(0, {"192.168.1.20"}, QStringLiteral("203.0.113.9"), 40000), Json::array())
        << "nothing listens";
}

// The listener takes IPv4 connections only, so an IPv6 address of this machine leads to nobody, or to
// another program.
TEST(OurCandidates, OnlyAddressesTheListenerServes) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.20", true}, {"10.0.0.2", true},         {"127.0.0.1", true},     {"169.254.3.4", true},
        {"fd00::2", false},     {"fe80::1", false},         {"fe80::1%eth0", false}, {"::1", false},
        {"2001:db8::7", false}, {"::ffff:10.0.0.3", false}, {"desk.local", false},   {"", false},
    };
    for (auto [address, served] : cases) {
        const QString text = QString::fromLatin1(address);
        EXPECT_EQ(ourCandidates(5900, {text}, QString(), 0).size(), served ? 1u : 0u) << address;
        EXPECT_EQ(ourCandidates(5900, {}, text, 40000).size(), served ? 1u : 0u) << "observed " << address;
    }
    // From a mixed list only the single IPv4 LAN address is kept, and the IPv6 observed address
    // adds nothing.
    EXPECT_EQ(ourCandidates(5900, {"fd00::2", "192.168.1.20", "fe80::1"}, QStringLiteral("2001:db8::7"), 0),
              Json::parse(R"([{"address": "192.168.1.20", "port": 5900, "kind": "lan", "priority": 10}])"));
}

// Fixture for tests that talk to the development broker through viewerApi, with short intervals
// that single tests lengthen or shorten before walking.
class TransportTest : public BrokerStage {
protected:
    SessionIntervals intervals = quickIntervals();
    QStringList said;
    // Collects every message the code under test reports, so tests can check both what was said
    // and that nothing was.
    Say say = [this](const QString& t) { said << t; };

    // Body of the latest POST to the path pattern, or empty when there was none.
    QByteArray lastBody(const char* pattern) {
        const auto requests = broker.requests(QStringLiteral("POST"), QString::fromLatin1(pattern));
        return requests.isEmpty() ? QByteArray() : requests.last().body;
    }
    // Runs the walk to the end with the ticket "T1", which is why robot hosts later see
    // "VESK-VISIT T1"; the 20 s cap keeps a hanging walk from stalling the suite.
    Dideroved walk(const Json& plan, OneShot stop = {}) {
        return runAsync(diderovToPeer(*viewerApi, plan, say, QStringLiteral("T1"), intervals, stop), 20s);
    }
    // The failure the walk raised, as text.
    template <typename E = VeskError> QString walkFailure(const Json& plan) {
        try {
            walk(plan);
        } catch (const E& e) {
            return e.message();
        } catch (const std::exception& e) {
            // Any other exception type becomes text starting "unexpected:", so a wrong type fails
            // the comparison instead of escaping the test.
            return QStringLiteral("unexpected: ") + QString::fromUtf8(e.what());
        }
        // Returned when the walk succeeded, which never matches an expected failure text.
        return QStringLiteral("(no failure)");
    }
    // Builds one plan entry: the via label plus a candidates array of address and port objects.
    static Json direct(const char* via, std::vector<std::pair<QString, int>> candidates) {
        Json list = Json::array();
        for (auto& [address, port] : candidates)
            list.push_back({{"address", address.toStdString()}, {"port", port}});
        return {{"via", via}, {"candidates", list}};
    }
};

TEST_F(TransportTest, ReportsCandidatesWithTheObservedAddressAndGivesThePlan) {
    const QString id = acceptedSession();
    const Json plan = runAsync(reportAndPlan(*viewerApi, id, 5900, say, {"192.168.1.20"}, "viewer", {}));
    EXPECT_EQ(
        lastBody("/v1/sessions/<id>/candidates"),
        R"({"role":"viewer","candidates":[{"address":"192.168.1.20","port":5900,"kind":"lan","priority":10},)"
        R"({"address":"127.0.0.1","port":5900,"kind":"public-tcp","priority":40}],"observed":"127.0.0.1:0"})");
    EXPECT_EQ(plan["session_id"], id.toStdString());
    EXPECT_TRUE(said.isEmpty());
}

// With the probe answering 500 the observed field is sent empty, no public-tcp candidate is added,
// and the failure is said exactly once instead of being thrown.
TEST_F(TransportTest, AFailedProbeIsSaidAndLeavesOnlyLanCandidates) {
    const QString id = acceptedSession();
    broker.script(
        dev::ScriptRule::on("GET", "/v1/net/probe").doing(dev::ScriptAction::json(500, Json::object())));
    runAsync(reportAndPlan(*viewerApi, id, 5900, say, {"10.0.0.2"}, "viewer", {}));
    EXPECT_EQ(
        lastBody("/v1/sessions/<id>/candidates"),
        R"({"role":"viewer","candidates":[{"address":"10.0.0.2","port":5900,"kind":"lan","priority":10}],)"
        R"("observed":""})");
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0],
              "the server could not tell us our public address: 500 http_500: Internal Server Error");
}

// A failed candidates POST is not swallowed like the probe: it propagates as ApiException.
TEST_F(TransportTest, AFailedReportReachesTheCaller) {
    broker.script(dev::ScriptRule::on("/v1/sessions/<id>/candidates")
                      .doing(dev::ScriptAction::json(500, Json::object())));
    EXPECT_THROW(runAsync(reportAndPlan(*viewerApi, acceptedSession(), 5900, say, {}, "viewer", {})),
                 ApiException);
}

// The relay is switched off and punching is not attempted; the LAN entry then holds an empty
// address, port 0 and a refusing port before the robot, so success shows the walk gets past each
// of these and that the robot saw exactly one greeting line.
TEST_F(TransportTest, WalksRelayPunchAndLanEntriesInTheServersOrder) {
    const QString id = acceptedSession();
    broker.setSessionSetup(id, {.relayEnabled = false});
    RobotHost robot(QByteArray("VESK-VISIT-OK"));
    const ClosedPort closed;
    const Json plan = {
        {"session_id", id.toStdString()},
        {"try_in_order",
         {{{"via", "relay"}, {"candidates", Json::array()}},
          {{"via", "punch"}, {"candidates", Json::array()}},
          direct(
              "lan",
              {{"", 5900}, {"127.0.0.1", 0}, {"127.0.0.1", closed.port()}, {"127.0.0.1", robot.port()}})}}};
    Dideroved link = walk(plan);
    EXPECT_EQ(link.via, "lan");
    EXPECT_EQ(link.endpoint, QStringLiteral("127.0.0.1:%1").arg(robot.port()));
    EXPECT_EQ(robot.linesSeen(), QList<QByteArray>{"VESK-VISIT T1"});
    EXPECT_EQ(said.last(), QStringLiteral("connected over lan at 127.0.0.1:%1").arg(robot.port()));
}

// Each failed path contributes one text joined by " | ": "relay: ...", "punch: ..." and
// "address:port: reason" for direct ones; the "junk" entry adds no text, and a plan with no
// entries gives "no candidates were offered".
TEST_F(TransportTest, EveryFailedPathIsOneAttemptText) {
    const QString id = acceptedSession();
    broker.setSessionSetup(id, {.relayEnabled = false});
    const ClosedPort closed;
    const Json plan = {
        {"session_id", id.toStdString()},
        {"try_in_order",
         {{{"via", "relay"}}, {{"via", "punch"}}, direct("wan", {{"127.0.0.1", closed.port()}}), "junk"}}};
    EXPECT_EQ(
        walkFailure<TransportFailure>(plan),
        QStringLiteral("no path to the peer worked: relay: 403 relay_disabled: the relay is switched off for "
                       "session %1 | punch: not attempted, this build cannot punch a UDP hole yet | "
                       "127.0.0.1:%2: Connection refused")
            .arg(id)
            .arg(closed.port()));
    EXPECT_EQ(walkFailure<TransportFailure>(Json::object()),
              "no path to the peer worked: no candidates were offered");
}

// A relay answer naming a host but no port counts as a failed relay attempt, not as an error out
// of the walk.
TEST_F(TransportTest, ARelayAnswerWithoutEndpointIsAnAttempt) {
    broker.script(
        dev::ScriptRule::on("/v1/relay/open")
            .doing(dev::ScriptAction::json(200, {{"ok", true}, {"relay", {{"host", "127.0.0.1"}}}})));
    EXPECT_EQ(walkFailure<TransportFailure>({{"try_in_order", {{{"via", "relay"}}}}}),
              "no path to the peer worked: relay: the server offered no relay endpoint: no candidates were "
              "offered");
}

// Private addresses repeat across networks and other servers sit on common ports: at a direct address
// whatever answers, a refusal by the host of another session too, is only that candidate's failure.
TEST_F(TransportTest, AnythingButAnAcceptanceAtADirectAddressIsAFailedAttempt) {
    // Refusal reasons are trimmed and control bytes shown as U+FFFD; any other first line, the
    // empty line and "VESK-VISIT-OK " with a trailing space count as another program, and a
    // 5000-byte line is cut to the reader's 512 characters.
    const std::pair<QByteArray, QString> cases[] = {
        {"VESK-VISIT-REJECT that ticket belongs to another session",
         "the host refused the session: that ticket belongs to another session"},
        {"VESK-VISIT-REJECT  no thanks ", "the host refused the session: no thanks"},
        {"VESK-VISIT-REJECT \x1b[2Jgone\x07", "the host refused the session: \uFFFD[2Jgone\uFFFD"},
        {"RFB 003.008", "another program answered there: RFB 003.008"},
        {"HTTP/1.1 400 Bad Request", "another program answered there: HTTP/1.1 400 Bad Request"},
        {QByteArray("\x16\x03\x01\x00", 4), "another program answered there: \uFFFD\uFFFD\uFFFD\uFFFD"},
        {"", "another program answered there with an empty line"},
        {"VESK-VISIT-OK ", "another program answered there: VESK-VISIT-OK"},
        {QByteArray(5000, 'A'), "another program answered there: " + QString(512, u'A')},
    };
    // Each case runs twice: alone it must fail with the expected text, and with an accepting host
    // after it the walk must reach that host.
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer.left(30).toStdString());
        RobotHost stranger(answer);
        RobotHost host(QByteArray("VESK-VISIT-OK"));
        const QString at = QStringLiteral("127.0.0.1:%1").arg(stranger.port());
        EXPECT_EQ(walkFailure<TransportFailure>(
                      {{"try_in_order", {direct("lan", {{"127.0.0.1", stranger.port()}})}}}),
                  "no path to the peer worked: " + at + ": " + expected);
        const Json plan = {{"try_in_order",
                            {direct("lan", {{"127.0.0.1", stranger.port()}}),
                             direct("direct", {{"127.0.0.1", host.port()}})}}};
        EXPECT_EQ(walk(plan).endpoint, QStringLiteral("127.0.0.1:%1").arg(host.port())) << "the walk goes on";
    }
}

// A refusal about the ticket may come from another machine at that private address, so the walk goes on
// to the relay; one that the host gives once it has taken the ticket for its session is that session's
// own answer and ends the walk with its reason, the relay unopened.
TEST_F(TransportTest, AtALanAddressOnlyTheSessionsOwnRefusalEndsTheWalk) {
    // Cases marked ends must raise VisitRefused and leave the relay unopened; the others must fail
    // over to the relay, which the broker refuses with 403, giving two joined attempt texts.
    const QString id = acceptedSession();
    broker.setSessionSetup(id, {.relayEnabled = false});
    struct Case {
        QByteArray answer;
        QString reason;
        bool ends;
    };
    const Case cases[] = {
        {"VESK-VISIT-REJECT that ticket belongs to another session", "that ticket belongs to another session",
         false},
        {"VESK-VISIT-REJECT expected the session greeting", "expected the session greeting", false},
        {"VESK-VISIT-REJECT that ticket admits no one", "that ticket admits no one", false},
        {"VESK-VISIT-REJECT this session already has its viewer", "this session already has its viewer",
         true},
        {"VESK-VISIT-REJECT  this machine could not grab its screen: no X display ",
         "this machine could not grab its screen: no X display", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        RobotHost host(c.answer);
        const Json plan = {
            {"session_id", id.toStdString()},
            {"try_in_order", {direct("lan", {{"127.0.0.1", host.port()}}), {{"via", "relay"}}}}};
        // The count is taken per case because the broker's request log grows across iterations of
        // the loop.
        const qsizetype opened = broker.requests("POST", "/v1/relay/open").size();
        const QString refused = "the host refused the session: " + c.reason;
        if (c.ends) {
            EXPECT_EQ(walkFailure<VisitRefused>(plan), refused);
            EXPECT_EQ(broker.requests("POST", "/v1/relay/open").size(), opened)
                << "the relay is never opened";
        } else {
            EXPECT_EQ(
                walkFailure<TransportFailure>(plan),
                QStringLiteral("no path to the peer worked: 127.0.0.1:%1: ").arg(host.port()) + refused +
                    QStringLiteral(" | relay: 403 relay_disabled: the relay is switched off for session ") +
                    id);
            EXPECT_EQ(broker.requests("POST", "/v1/relay/open").size(), opened + 1);
        }
    }
}

// The silent robot accepts but never answers, so the 200 ms greeting limit is what moves the walk
// on to the second entry.
TEST_F(TransportTest, ASilentHostTimesOutAndTheWalkGoesOn) {
    intervals.greeting = 200ms;
    RobotHost silent(std::nullopt);
    RobotHost answering(QByteArray("VESK-VISIT-OK"));
    const Json plan = {{"try_in_order",
                        {direct("lan", {{"127.0.0.1", silent.port()}}),
                         direct("direct", {{"127.0.0.1", answering.port()}})}}};
    EXPECT_EQ(walk(plan).via, "direct");

    // Alone, the silent host yields the greeting time-out text as its attempt.
    EXPECT_EQ(
        walkFailure({{"try_in_order", {direct("lan", {{"127.0.0.1", silent.port()}})}}}),
        QStringLiteral("no path to the peer worked: 127.0.0.1:%1: the host did not answer the session ticket")
            .arg(silent.port()));
}

// A listener whose queue is full and who takes nothing from it: the next connection attempt is never
// answered.
class Unanswering {
public:
    // With a zero backlog and accepting paused, the three filler connections occupy the queue, and
    // a later connect to this port stays unanswered.
    Unanswering() {
        _listener.setListenBacklogSize(0);
        _listener.listen(QHostAddress::LocalHost);
        _listener.pauseAccepting();
        port = _listener.serverPort();
        for (QTcpSocket& filler : _fillers)
            filler.connectToHost(QHostAddress::LocalHost, port);
    }
    quint16 port = 0;

private:
    QTcpServer _listener;
    QTcpSocket _fillers[3];
};

// The 300 ms connect limit is printed in seconds, as "0.3s".
TEST_F(TransportTest, ACandidateThatNeverAnswersTheConnectIsGivenUpInTime) {
    Unanswering filtered;
    intervals.viewerConnect = 300ms;
    EXPECT_EQ(walkFailure({{"try_in_order", {direct("lan", {{"127.0.0.1", filtered.port}})}}}),
              QStringLiteral(
                  "no path to the peer worked: 127.0.0.1:%1: the connection was not answered within 0.3s")
                  .arg(filtered.port));
}

// Fixture whose plan offers only the relay, for an accepted session, with the role viewer.
class RelayWalkTest : public TransportTest {
protected:
    void SetUp() override {
        id = acceptedSession();
        plan = {{"session_id", id.toStdString()}, {"role", "viewer"}, {"try_in_order", {{{"via", "relay"}}}}};
    }
    // Copies the session setup and replaces only the relay behaviour, so other settings for the
    // session stay as they were.
    void relayDoes(dev::RelayBehaviour behaviour) {
        dev::SessionSetup setup = broker.session(id)->setup;
        setup.relay = std::move(behaviour);
        broker.setSessionSetup(id, setup);
    }
    // The host's side at the relay, played by hand.
    void hostArrives(RawPeer& peer) {
        ASSERT_TRUE(peer.connectTo(broker.relayPort()));
        peer.sendLine("VESK-RELAY " + broker.session(id)->relayTicket.toUtf8() + " host");
    }
    QString id;
    Json plan;
};

TEST_F(RelayWalkTest, PairsAcrossRepeatedWaitLinesThenGreetsThroughTheRelay) {
    // Far shorter than the whole wait: only the WAIT lines keep it going. They come every 20 ms, a
    // twentieth of the limit, so a loaded machine that holds the loop back for a moment does not make the
    // viewer give up between two of them.
    broker.setRelayTimings({.firstLine = 2s, .waitEvery = 20ms, .pairWait = 5s, .drain = 1s});
    // 400 ms per relay line against a host that arrives after 1200 ms: the viewer survives only if
    // the 20 ms WAIT lines keep renewing its limit, and at least 5 must be recorded.
    intervals.viewerRelayLine = 400ms;
    RawPeer hostSide;
    QTimer::singleShot(1200ms, [&] { hostArrives(hostSide); });
    Background<Dideroved> walking(diderovToPeer(*viewerApi, plan, say, "T1", intervals, {}));
    ASSERT_TRUE(runUntil([&] { return hostSide.socket->state() == QAbstractSocket::ConnectedState; }));
    // Once paired the host first gets the relay's acceptance, then the viewer's greeting passed
    // through unchanged.
    ASSERT_EQ(hostSide.readLine(), "VESK-RELAY-OK");
    ASSERT_EQ(hostSide.readLine(), "VESK-VISIT T1");
    hostSide.sendLine("VESK-VISIT-OK");
    ASSERT_TRUE(walking.wait());
    const Dideroved link = walking.take();
    EXPECT_EQ(link.via, "relay");
    EXPECT_EQ(link.endpoint, QStringLiteral("127.0.0.1:%1").arg(broker.relayPort()));
    EXPECT_TRUE(
        said.contains(QStringLiteral("paired through the relay at 127.0.0.1:%1").arg(broker.relayPort())));
    const auto records = broker.relayConnections();
    ASSERT_FALSE(records.isEmpty());
    EXPECT_GE(records[0].linesSent.count("VESK-RELAY-WAIT"), 5);
    EXPECT_EQ(records[0].firstLine, "VESK-RELAY " + broker.session(id)->relayTicket + " viewer");
}

// Reject carries its reason; any unknown line, including "VESK-RELAY-OK " with a trailing space,
// is reported trimmed as unrecognised, and both end the walk as VisitRefused rather than a failed
// attempt.
TEST_F(RelayWalkTest, TheRelaysOwnLinesEndTheWalk) {
    using Mode = dev::RelayBehaviour::Mode;
    const std::pair<dev::RelayBehaviour, QString> cases[] = {
        {{Mode::Reject, "gone"}, "the host refused the session: gone"},
        {{Mode::Line, "HELLO"}, "the host refused the session: the relay said something unrecognised: HELLO"},
        {{Mode::Line, "VESK-RELAY-OK "},
         "the host refused the session: the relay said something unrecognised: VESK-RELAY-OK"},
    };
    for (const auto& [behaviour, expected] : cases) {
        relayDoes(behaviour);
        EXPECT_EQ(walkFailure<VisitRefused>(plan), expected);
    }
}

// Through the relay only the host can answer the greeting, so whatever it says that is no acceptance is
// its refusal.
TEST_F(RelayWalkTest, AnythingButAnAcceptanceThroughTheRelayIsTheHostsRefusal) {
    const std::pair<QByteArray, QString> cases[] = {
        {"RFB 003.008", "the host refused the session: RFB 003.008"},
        {"", "the host refused the session: the host sent an unreadable answer"},
        {"VESK-VISIT-OK ", "the host refused the session: VESK-VISIT-OK"},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer.toStdString());
        RawPeer hostSide;
        // The count taken before starting lets the wait below notice this iteration's relay
        // connection and not an earlier one.
        const qsizetype before = broker.relayConnections().size();
        Background<Dideroved> walking(diderovToPeer(*viewerApi, plan, say, "T1", intervals, {}));
        ASSERT_TRUE(runUntil([&] { return broker.relayConnections().size() > before; }));
        hostArrives(hostSide);
        ASSERT_EQ(hostSide.readLine(), "VESK-RELAY-OK");
        ASSERT_EQ(hostSide.readLine(), "VESK-VISIT T1");
        hostSide.sendLine(answer);
        ASSERT_TRUE(walking.wait());
        try {
            walking.take();
            ADD_FAILURE() << "the walk was greeted";
        } catch (const VisitRefused& e) {
            EXPECT_EQ(e.message(), expected);
        }
    }
}

// The silent relay never pairs, so the 300 ms line limit ends the attempt; the recorded first line
// shows the viewer sent the greeting the server supplied, and ended shows the connection was
// closed.
TEST_F(RelayWalkTest, ASilentRelayTimesOutAndTheGreetingLineComesFromTheServer) {
    intervals.viewerRelayLine = 300ms;
    relayDoes({.mode = dev::RelayBehaviour::Mode::Silent, .viewerGreeting = QStringLiteral("HI RELAY")});
    EXPECT_EQ(walkFailure<TransportFailure>(plan),
              "no path to the peer worked: relay: the relay never paired the two sides");
    EXPECT_EQ(broker.relayConnections().last().firstLine, "HI RELAY");
    EXPECT_TRUE(runUntil([&] { return broker.relayConnections().last().ended; }))
        << "the walk let go of the relay connection";
}

// The plan's role replaces viewer in the relay line; without a session_id the broker looks up an
// empty id, hence the two spaces in its 404 message.
TEST_F(RelayWalkTest, ThePlansRoleAndSessionIdGoToTheRelay) {
    plan["role"] = "observer";
    EXPECT_EQ(walkFailure<VisitRefused>(plan), "the host refused the session: bad greeting");
    EXPECT_EQ(broker.relayConnections().last().firstLine,
              "VESK-RELAY " + broker.session(id)->relayTicket + " observer");
    plan.erase("session_id");
    EXPECT_EQ(walkFailure<TransportFailure>(plan),
              "no path to the peer worked: relay: 404 unknown_session: no session  for this machine");
}

// The line limit is 20 s, so ending within 2 s with StopRequested shows the stop cuts the wait
// short, and the relay connection is then released.
TEST_F(RelayWalkTest, AStopEndsTheWaitAtOnce) {
    intervals.viewerRelayLine = 20s;
    OneShot stop;
    Background<Dideroved> walking(diderovToPeer(*viewerApi, plan, say, "T1", intervals, stop));
    ASSERT_TRUE(runUntil([&] { return !broker.relayConnections().isEmpty(); }));
    stop.fire();
    ASSERT_TRUE(walking.wait(2s));
    EXPECT_THROW(walking.take(), StopRequested);
    EXPECT_TRUE(runUntil([&] { return broker.relayConnections().last().ended; }));
}

} // namespace
} // namespace vesk::test

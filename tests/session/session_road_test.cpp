// Whole sessions in one process: a ViewerSession and a HostSession brokered by the development broker,
// over the direct path and the relay, with the host sharing a fake core's screen; and the roads that end
// before the protocol runs.
#include "fake_core.h"
#include "rfb_test_support.h"
#include "session_fixture.h"
#include "support/manual_clock.h"

#include <iostream>

namespace vesk::test {
namespace {

// Fixture for whole sessions: one fake core of 64 by 48 pixels and its bridge, the intervals each
// test adjusts before starting, and optional running viewer and host. Keeping the running sides
// optional lets one test run several cases in a loop, emplacing and resetting them each time.
// Tests must set id before they ask for reports, because sessionInfo, closeReports and closeReport
// all read the session it names.
class SessionRoadTest : public BrokerStage {
protected:
    // The 64x48 size is what the host's messages ("sharing 64x48 …") and the capture.start answers
    // in the input test repeat.
    FakeCore core{64, 48};
    // Declared after core, so core is already constructed when this initializer calls it; members
    // are initialized in declaration order.
    std::unique_ptr<VeskBridge> bridge = core.bridge();
    // A copy that tests change before dialing: the viewer and host take their intervals when they
    // are made, so later changes do not reach a running side.
    SessionIntervals intervals = quickIntervals();
    QString id;
    std::optional<Running<ViewerSession>> watching;
    std::optional<Running<HostSession>> sharing;

    // Dials, accepts as the session list does, and shares: both roads run.
    void dialAndShare(int port = 0, const Clock& hostClock = systemClock()) {
        // The viewer is made first so its request is waiting for acceptPending; the id that call
        // returns then names the session for the host.
        watching.emplace(makeViewer(intervals));
        id = acceptPending();
        // The true is the access settings' input allowance, which allowInput() reports as the
        // share starts. The port goes to the host as given, and hostClock drives the host's own
        // waits.
        sharing.emplace(makeHost(*bridge, id, intervals, port, true, hostClock));
    }
    // True only when the viewer has a frame buffer of the core's exact size with identical pixels.
    // Matching width and height also make the two pixel ranges the same length for std::equal.
    bool viewerShowsScreen() {
        const auto& fb = watching->session->viewer().frameBuffer();
        return fb && fb->width() == core.width() && fb->height() == core.height() &&
               std::equal(fb->pixels().begin(), fb->pixels().end(), core.pixels().begin());
    }
    // The whole road runs on real sockets, timers and HTTP round trips to the broker: about a second under
    // wine on an idle machine. The deadline only stops a road that hangs; a road that ends without the
    // screen ends the wait, and both sides' words tell how far it got.
    testing::AssertionResult showsScreenSoon() {
        // runUntil also stops when the viewer's road ends, so the screen is checked once more: an
        // ended road that never showed the screen must fail, not pass.
        if (runUntil([this] { return viewerShowsScreen() || watching->done(); }, 20s) && viewerShowsScreen())
            return testing::AssertionSuccess();
        // The message gives the viewer's ending, or says it is still running, followed by
        // everything both sides said, so a failure shows where the road stopped.
        return testing::AssertionFailure()
               << (watching->done()
                       ? "the viewer's road ended (" + watching->end().failureText().toStdString() + ")"
                       : "the viewer's road went on")
               << "; the viewer said: " << viewerSaid.join(" | ").toStdString()
               << "; the host said: " << hostSaid.join(" | ").toStdString();
    }
    // Counts this session's close reports from one role. Each matching report adds 1 through the
    // bool-to-int conversion, so a duplicate report shows up as 2.
    int closeReports(const char* role) {
        int n = 0;
        for (const dev::SessionReport& r : sessionInfo(id).closeReports)
            n += r.role == QLatin1String(role);
        return n;
    }
    Json closeReport(const char* role) { return BrokerStage::closeReport(id, role); }
    // Read, change, write back: the broker's session defaults are replaced as a whole, so starting
    // from the current ones keeps every field the lambda leaves alone. Tests call it before
    // dialing so that the new session picks up the change.
    void setDefaults(const std::function<void(dev::SessionSetup&)>& change) {
        dev::SessionSetup setup = broker.sessionDefaults();
        change(setup);
        broker.setSessionDefaults(setup);
    }
};

TEST_F(SessionRoadTest, OverTheDirectPathTheViewerSeesTheScreenAndDrivesIt) {
    dialAndShare();
    ASSERT_TRUE(showsScreenSoon());
    // Each side names the other's broker-known address, which shows that both learned the peer
    // from the session itself.
    EXPECT_EQ(watching->session->peer()["address"], host.address.toStdString());
    EXPECT_EQ(sharing->session->peer()["address"], viewer.address.toStdString());
    EXPECT_EQ(watching->session->via(), "lan");
    EXPECT_EQ(sharing->session->via(), "lan");
    EXPECT_EQ(sessionInfo(id).viewer.transport, "lan");
    EXPECT_EQ(sessionInfo(id).host.transport, "lan");
    EXPECT_EQ(watching->session->viewer().desktopName(), "desk screen");

    // Paints a 5x5 red square at (10,10). showsScreenSoon then waits until the viewer's copy
    // matches the core again, so the change must travel as a frame update.
    core.paint(10, 10, 5, 5, 0xFF0000);
    EXPECT_TRUE(showsScreenSoon()) << "a change reaches the viewer";

    RfbViewer& driver = watching->session->viewer();
    // Key 0x61 held down and button 1 pressed; the host should pass both to the core and count
    // them as two input events.
    driver.sendKey({.keysym = 0x61, .down = true});
    driver.sendPointer({.x = 20, .y = 30, .buttons = 1});
    ASSERT_TRUE(runUntil([this] { return core.heldKeys().count(0x61) && core.heldButtons() == 1; }));
    EXPECT_EQ(sharing->session->screen().inputEvents(), 2);

    // Counts traffic reports per role. At least three from each side shows that reporting repeats
    // on every beat and does not stop after the first.
    ASSERT_TRUE(runUntil([this] {
        int host = 0, viewer = 0;
        for (const dev::SessionReport& r : sessionInfo(id).trafficReports)
            (r.role == u"host" ? host : viewer)++;
        return host >= 3 && viewer >= 3;
    })) << "traffic reports every beat";
    // The first report's field names are compared as a list, so both the set of names and the
    // order items() yields them in are checked.
    const Json first = sessionInfo(id).trafficReports.first().json;
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"frames", "bytes_to_viewer", "bytes_to_host", "input_events",
                                              "fps", "latency_ms"}));

    // Stopping the viewer ends both sides: the host's ending follows from losing its viewer, and
    // neither ending may count as a failure.
    watching->stop();
    const Ending viewerEnd = watching->end();
    const Ending hostEnd = sharing->end();
    ASSERT_FALSE(viewerEnd.failed()) << viewerEnd.failureText().toStdString();
    ASSERT_FALSE(hostEnd.failed()) << hostEnd.failureText().toStdString();
    // After the viewer leaves, the host lets go of the one key and one button it had pressed. That
    // makes the "released 2" line and the stopped core.
    EXPECT_TRUE(core.heldKeys().empty() && core.heldButtons() == 0)
        << "the host let go of what the viewer held";
    EXPECT_TRUE(hostSaid.contains("released 2 key(s) and button(s) the viewer was holding"));
    EXPECT_FALSE(core.running());

    // Exactly one close report per role. The viewer's own stats count no input events, while the
    // host's traffic counts the two it injected.
    EXPECT_EQ(closeReports("viewer"), 1);
    EXPECT_EQ(closeReports("host"), 1);
    EXPECT_EQ(closeReport("viewer")["reason"], "left the session");
    EXPECT_EQ(closeReport("viewer")["stats"]["input_events"], 0);
    EXPECT_EQ(closeReport("host")["reason"], hostEnd.reason.toStdString());
    EXPECT_EQ(sessionInfo(id).host.traffic.inputEvents, 2);
    EXPECT_GE(sessionInfo(id).viewer.traffic.frames, 2);

    // The host's first advertised candidate gives the port it listened on, which its first message
    // and the viewer's connection message must both name.
    const QString hostPort = QString::number(sessionInfo(id).host.candidates[0]["port"].get<int>());
    EXPECT_EQ(hostSaid.first(), "waiting for the viewer on port " + hostPort);
    EXPECT_TRUE(hostSaid.contains("sharing 64x48 through the fake backend"));
    EXPECT_TRUE(hostSaid.contains("serving 64x48 to 127.0.0.1"));
    EXPECT_EQ(viewerSaid.first(), "asked " + host.address + " for its screen");
    EXPECT_TRUE(viewerSaid.contains("connected over lan at 127.0.0.1:" + hostPort));
}

TEST_F(SessionRoadTest, StrangersAheadOfTheViewerDoNotKeepItFromItsFirstPath) {
    // Real waits long enough that the viewer's path outlasts the strangers' tricks. The answer
    // wait is long enough that the held "pending" answers do not end the dial.
    intervals.firstLine = 3s;
    intervals.greeting = 8s; // the product's: the viewer gives a path this long
    intervals.answerWait = 60s;
    // The viewer hears "pending" until the strangers are at the host's door.
    const int hold = broker.script(
        dev::ScriptRule::on("GET", "/v1/sessions/<id>")
            .always()
            .doing(dev::ScriptAction::json(200, {{"ok", true}, {"session", {{"status", "pending"}}}})));
    // A clock that never moves keeps the host's direct window open however long the strangers
    // take.
    const ManualClock still; // the window's whole length is not what this is about
    dialAndShare(0, still);
    // The host's candidate report means it is listening, so listeningPort() is set when it is read
    // below.
    ASSERT_TRUE(runUntil([this] { return sessionInfo(id).host.candidateReports > 0; }));
    const quint16 port = sharing->session->listeningPort();
    ASSERT_NE(port, 0);

    std::vector<std::unique_ptr<RawPeer>> strangers;
    // Each stranger connects and, when given bytes, writes them as they are with no line end
    // added.
    const auto stranger = [&](const QByteArray& says) {
        strangers.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(strangers.back()->connectTo(port));
        if (!says.isEmpty()) strangers.back()->send(says);
    };
    // Twenty connections that say nothing fill the host's slots.
    for (int i = 0; i < 20; ++i)
        stranger({});     // silent
    // A prefix of the visit word with no end of line, so the host waits on a line that never
    // completes.
    stranger("VESK-VIS"); // slow: a line that never ends
    stranger("VESK-VISIT 12");
    // A connection that is aborted right after it is made.
    stranger({});
    strangers.back()->socket->abort(); // gone at once
    // One that presents the viewer's own ticket and hangs up before the host has answered.
    stranger("VESK-VISIT " + sessionInfo(id).ticket.toUtf8() + "\r\n");
    strangers.back()->socket->disconnectFromHost();
    ASSERT_TRUE(runUntil([this] { return hostSaid.contains("a peer hung up before the session began"); }));
    EXPECT_EQ(sharing->session->via(), "") << "nothing was committed to the dead connection";

    // With the hold removed the viewer sees its acceptance and dials. It must still be admitted on
    // the direct path despite every stranger before it.
    broker.removeScript(hold);
    ASSERT_TRUE(showsScreenSoon());
    EXPECT_EQ(watching->session->via(), "lan");
    EXPECT_TRUE(viewerSaid.contains("connected over lan at 127.0.0.1:" + QString::number(port)));
    EXPECT_TRUE(broker.relayConnections().isEmpty()) << "the first path carried the session";
    // Once the session runs, every stranger's connection has been closed by the host.
    for (const auto& peer : strangers)
        EXPECT_TRUE(peer->waitClosed()) << "every stranger is dropped";
    watching->stop();
    EXPECT_FALSE(sharing->end().failed());
}

TEST_F(SessionRoadTest, WhenTheDirectWindowPassesBothSidesPairThroughTheRelay) {
    // The plan offers only the relay, and a 200 ms direct window ends the host's wait quickly, so
    // both sides meet there.
    setDefaults([](dev::SessionSetup& s) { s.plan.order = {"relay"}; });
    intervals.directWindow = 200ms;
    dialAndShare();
    ASSERT_TRUE(showsScreenSoon());
    EXPECT_EQ(watching->session->via(), "relay");
    EXPECT_EQ(sharing->session->via(), "relay");
    const QString relay = QStringLiteral("127.0.0.1:%1").arg(broker.relayPort());
    EXPECT_EQ(sharing->session->endpoint(), relay);
    EXPECT_TRUE(hostSaid.contains("paired through the relay at " + relay));
    // Exactly one failed attempt is recorded: the direct window. Its text gives the window as
    // 0.2s, the seconds form of the 200 ms set above.
    ASSERT_EQ(sharing->session->attempts().size(), 1);
    EXPECT_TRUE(hostSaid.contains("no direct connection: " + sharing->session->attempts()[0]));
    EXPECT_TRUE(sharing->session->attempts()[0].endsWith(" within 0.2s"));

    // A pointer move with no buttons pressed, which must reach the core as exactly one
    // capture.pointer call through the relay.
    watching->session->viewer().sendPointer({.x = 3, .y = 4, .buttons = 0});
    EXPECT_TRUE(runUntil([this] { return core.count("capture.pointer") == 1; }));
    // Here the host stops first: its close report gives the host's reason, and the viewer still
    // files exactly one report of its own.
    sharing->stop();
    EXPECT_FALSE(sharing->end().failed());
    EXPECT_FALSE(watching->end().failed());
    EXPECT_EQ(closeReport("host")["reason"], "stopped by the host");
    EXPECT_EQ(closeReports("viewer"), 1);
}

// Private addresses repeat across networks: the host of another session sits at the LAN address the
// viewer was given and turns its ticket away, which is no word from the viewer's own host.
TEST_F(SessionRoadTest, AnotherSessionsHostAtTheLanAddressSendsTheViewerOnToTheRelay) {
    // The other host's window is a minute long, so it keeps listening through both cases and can
    // refuse the viewer each time.
    SessionIntervals otherIntervals = quickIntervals();
    otherIntervals.directWindow = 60s;
    const QString otherId = acceptedSession();
    Running<HostSession> other(makeHost(*bridge, otherId, otherIntervals));
    ASSERT_TRUE(runUntil([&] { return other->listeningPort() != 0; }));
    const int otherPort = other->listeningPort();
    // The refusal text the viewer records for its LAN attempt against the other host's port.
    const QString refused = QStringLiteral("127.0.0.1:%1: the host refused the session: that ticket belongs "
                                           "to another session")
                                .arg(otherPort);
    intervals.directWindow = 200ms;
    // Run once with the relay enabled and once without, each time on a fresh session whose only
    // LAN candidate is the other host's port.
    for (const bool relay : {true, false}) {
        SCOPED_TRACE(relay ? "the relay pairs" : "no relay");
        setDefaults([&](dev::SessionSetup& s) {
            s.relayEnabled = relay;
            s.plan.order = {"lan", "relay"};
            s.plan.candidates =
                Json::array({{{"address", "127.0.0.1"}, {"port", otherPort}, {"kind", "lan"}}});
        });
        dialAndShare();
        // With the relay on, the refusal by a host that is not its own only closes that path, so
        // the viewer pairs through the relay.
        if (relay) {
            ASSERT_TRUE(showsScreenSoon());
            EXPECT_EQ(watching->session->via(), "relay");
            watching->stop();
            EXPECT_FALSE(sharing->end().failed());
        } else {
            // With no relay the viewer fails with a TransportFailure whose text ends with the
            // other host's refusal. The host's ending is awaited only so the case finishes.
            const Ending end = watching->end();
            EXPECT_TRUE(end.raised<TransportFailure>());
            EXPECT_EQ(end.failureText(), "no path to the peer worked: " + refused) << "the attempt's text";
            sharing->end();
        }
        // Reset both so the next case's emplace makes a new viewer and host.
        watching.reset();
        sharing.reset();
    }
    // Neither case may have ended the other session's host.
    EXPECT_FALSE(other.done()) << "the other session's host waits on for its own viewer";
}

// Sixteen connections that each send one byte and hold, and one more, each made again as soon as the host
// drops it: the host leaves its direct window one visitor's check after the window's own length, by its
// clock, which moves a second at each new connection, and pairs with the viewer through the relay.
TEST_F(SessionRoadTest, OneByteVisitorsMadeAgainAtOnceDoNotKeepTheHostFromTheRelay) {
    ManualClock clock;
    // The host measures its 20s window on the manual clock. The test moves that clock only when a
    // storm connection is remade, so no real timer ends the window first.
    intervals.directWindow = 20s; // the product's, on the host's clock; no real wait runs out meanwhile
    intervals.firstLine = 10s;
    // Relay timings that let the host wait for its pairing long after the storm without the relay
    // giving up.
    broker.setRelayTimings({.firstLine = 2s, .waitEvery = 100ms, .pairWait = 60s, .drain = 1s});
    setDefaults([](dev::SessionSetup& s) { s.plan.order = {"relay"}; });
    // The steps of dialAndShare, spelled out so the host gets the manual clock.
    watching.emplace(makeViewer(intervals));
    id = acceptPending();
    sharing.emplace(makeHost(*bridge, id, intervals, 0, true, clock));
    ASSERT_TRUE(runUntil([this] { return sharing->session->listeningPort() != 0; }));
    const quint16 port = sharing->session->listeningPort();
    const Clock::Instant opened = clock.now();
    int made = 0;
    std::vector<std::unique_ptr<QTcpSocket>> storm;
    // Seventeen sockets, each writing one byte as soon as it connects and then holding.
    for (int i = 0; i < 17; ++i) {
        QTcpSocket* peer = storm.emplace_back(std::make_unique<QTcpSocket>()).get();
        QObject::connect(peer, &QAbstractSocket::connected, peer, [peer] { peer->write("V"); });
        // When the host drops a socket, the clock moves one second and the socket reconnects,
        // unless the host has stopped listening. The queued connection makes the reconnect run
        // after the disconnect has been fully handled.
        QObject::connect(
            peer, &QAbstractSocket::disconnected, peer,
            [&, peer] {
                if (sharing->session->listeningPort() == 0) return; // the window is over
                clock.advance(1s);
                ++made;
                peer->connectToHost(QHostAddress::LocalHost, port);
            },
            Qt::QueuedConnection);
        peer->connectToHost(QHostAddress::LocalHost, port);
    }
    ASSERT_TRUE(showsScreenSoon());
    EXPECT_EQ(sharing->session->via(), "relay");
    EXPECT_EQ(watching->session->via(), "relay");
    // Host-clock time from the port opening to the pairing. The bounds fit the 20s window plus one
    // 10s first-line check, with one extra one-second step allowed.
    const auto window = clock.now() - opened;
    std::cout << "direct window under the storm: " << std::chrono::duration<double>(window).count()
              << " s on the host's clock, " << made << " connections made again\n";
    EXPECT_GE(window, 30s);
    EXPECT_LE(window, 31s);
    // The window's expiry is the only recorded attempt, so the storm did not end it early.
    ASSERT_EQ(sharing->session->attempts().size(), 1);
    EXPECT_EQ(sharing->session->attempts()[0],
              QStringLiteral("no viewer reached port %1 within 20s").arg(port));
    watching->stop();
    EXPECT_FALSE(sharing->end().failed());
}

TEST_F(SessionRoadTest, AHostWhosePortIsTakenGoesToTheRelayAtOnce) {
    // Another program holds the port and greets every caller as a screen server does.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4));
    std::vector<std::unique_ptr<QTcpSocket>> callers;
    QObject::connect(&squatter, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* caller = squatter.nextPendingConnection()) {
            caller->write("RFB 003.008\n");
            // nextPendingConnection hands back sockets parented to the server. Clearing the parent
            // leaves each one owned by its unique_ptr alone.
            callers.emplace_back(caller)->setParent(nullptr);
        }
    });
    // The host is told to use the squatter's port, so its listen fails and it goes straight to the
    // relay.
    dialAndShare(squatter.serverPort());
    ASSERT_TRUE(showsScreenSoon());
    EXPECT_EQ(sharing->session->via(), "relay");
    const QString port = QString::number(squatter.serverPort());
    EXPECT_EQ(hostSaid.first(), "port " + port + " is taken, so only the relay can carry this session");
    ASSERT_EQ(sharing->session->attempts().size(), 1);
    EXPECT_TRUE(sharing->session->attempts()[0].startsWith("port " + port + " is not ours to listen on ("));
    // The host advertises no candidates, so the viewer is never pointed at the squatter. The empty
    // callers list confirms that no one connected to it.
    EXPECT_EQ(sessionInfo(id).host.candidates, Json::array()) << "no candidate leads to the squatter";
    EXPECT_TRUE(callers.empty()) << "the viewer never called the squatter";
}

TEST_F(SessionRoadTest, ARefusedRequestEndsTheDialWithoutACloseReport) {
    watching.emplace(makeViewer(intervals));
    // Waits until the viewer is polling its session, so that the session exists and its id can be
    // read from the broker.
    ASSERT_TRUE(runUntil([this] { return !broker.requests("GET", "/v1/sessions/<id>").isEmpty(); }));
    id = broker.sessions().first().id;
    // The host side refuses through the API. The viewer fails with a SessionException, and no
    // close report is filed because the session never began.
    runAsync(hostApi->respondSession(id, false, "refused by the operator"));
    const Ending end = watching->end();
    EXPECT_TRUE(end.raised<SessionException>());
    EXPECT_EQ(end.failureText(), "the host refused the request");
    EXPECT_TRUE(sessionInfo(id).closeReports.isEmpty());
}

TEST_F(SessionRoadTest, TheAnswerWaitEndsAtItsDeadlineUnlessTheLastAnswerIsAnAcceptance) {
    for (const bool acceptLate : {false, true}) {
        SCOPED_TRACE(acceptLate ? "accepted at 91 s" : "still pending at 91 s");
        ManualClock clock;
        intervals.answerWait = 90s;
        int polls = 0;
        // Drives the viewer's clock from its polls. The filter takes only GETs of a single
        // session, whose path has exactly three slashes, such as "/v1/sessions/abc".
        const auto connection =
            QObject::connect(&broker, &dev::DevBroker::requestReceived, [&](const dev::JournalEntry& e) {
                if (e.method != u"GET" || !e.path.startsWith(u"/v1/sessions/") || e.path.count(u'/') != 3)
                    return;
                // The first poll moves the clock to 89s and the second to 91s, just past the 90s
                // answer wait. So the second poll's answer alone decides the outcome.
                clock.advance(++polls == 1 ? 89s : 2s);
                if (polls == 2 && acceptLate) {
                    // Section 3 of "/v1/sessions/abc", split at '/', is "abc", because section 0
                    // is the empty text before the first slash.
                    const QString sid = e.path.section(u'/', 3);
                    broker.respondAsHost(sid, true);
                    broker.reportCandidatesAs(sid, "host", Json::array());
                }
            });
        watching.emplace(makeViewer(intervals, clock));
        if (acceptLate) {
            // Accepted at 91s, the viewer goes on to the plan step and does not fail. It is
            // stopped by hand once that step is seen.
            ASSERT_TRUE(runUntil([&] { return broker.sessions().last().viewer.candidateReports == 2; }))
                << "went on to fetch the plan";
            watching->stop();
        }
        const Ending end = watching->end();
        // Disconnected before the loop goes on, because the lambda refers to this iteration's
        // clock and polls.
        QObject::disconnect(connection);
        // Two polls in both cases: the deadline lets no third poll happen, and the late acceptance
        // is acted on at once.
        EXPECT_EQ(polls, 2);
        if (!acceptLate) {
            EXPECT_EQ(end.failureText(), "the host did not answer within 90s");
        }
        watching.reset();
    }
}

TEST_F(SessionRoadTest, AnswersThatEndTheDialBeforeItStarted) {
    // Each status answer ends the dial before any path is tried. The escape character in the close
    // reason comes back as U+FFFD followed by the rest of the text.
    const std::pair<Json, QString> cases[] = {
        {{{"ok", true}, {"session", {{"status", "closed"}}}}, "the session ended before it started (closed)"},
        {{{"ok", true}, {"session", {{"status", "failed"}, {"close_reason", "gone\x1b[0m"}}}},
         "the session ended before it started (gone\uFFFD[0m)"},
        {{{"ok", true}, {"session", {{"status", "accepted"}}}},
         "the session no longer carries a ticket to present"},
    };
    for (const auto& [answer, expected] : cases) {
        // Clears the previous case's rule so that only this case's answer is served.
        broker.clearScripts();
        broker.script(
            dev::ScriptRule::on("GET", "/v1/sessions/<id>").doing(dev::ScriptAction::json(200, answer)));
        watching.emplace(makeViewer(intervals));
        EXPECT_EQ(watching->end().failureText(), expected);
        watching.reset();
    }
}

TEST_F(SessionRoadTest, ARequestAnswerWithoutSessionFailsBeforeAnythingIsSaid) {
    // An ok answer that names no session, so the viewer has no id to poll with.
    broker.script(
        dev::ScriptRule::on("/v1/sessions/request").doing(dev::ScriptAction::json(200, {{"ok", true}})));
    watching.emplace(makeViewer(intervals));
    EXPECT_EQ(watching->end().failureText(), "the server did not say which session was being asked for");
    // The failure comes before the viewer says anything and before any candidates are posted.
    EXPECT_TRUE(viewerSaid.isEmpty());
    EXPECT_TRUE(broker.requests("POST", "/v1/sessions/<id>/candidates").isEmpty());
}

TEST_F(SessionRoadTest, AViewerThatCancelsWhileWaitingClosesTheRequest) {
    watching.emplace(makeViewer(intervals));
    ASSERT_TRUE(runUntil([this] { return !broker.requests("GET", "/v1/sessions/<id>").isEmpty(); }));
    id = broker.sessions().first().id;
    // The stop runs in the background while the viewer's ending is awaited. Its completion is
    // checked last, after the close report shows the request was closed.
    Background<bool> stopping(completed(watching->session->stop("cancelled the request")));
    const Ending end = watching->end(2s);
    EXPECT_EQ(end.reason, "cancelled the request");
    ASSERT_EQ(closeReports("viewer"), 1);
    EXPECT_EQ(closeReport("viewer")["reason"], "cancelled the request");
    // The viewer's cancellation closed the broker session, and the close report gives the
    // cancellation reason.
    EXPECT_EQ(sessionInfo(id).status, "closed");
    EXPECT_TRUE(stopping.wait());
}

TEST_F(SessionRoadTest, AStopWhileTheRequestIsOnItsWayClosesTheSessionOnceItIsNamed) {
    // Delays the request answer by 300 ms, so the stop below arrives while the session has no id
    // yet.
    broker.script(
        dev::ScriptRule::on("/v1/sessions/request").after(300ms).doing(dev::ScriptAction::passThrough()));
    watching.emplace(makeViewer(intervals));
    ASSERT_TRUE(runUntil([this] { return !broker.requests("POST", "/v1/sessions/request").isEmpty(); }));
    Background<bool> stopping(completed(watching->session->stop("cancelled the request")));
    // The stop returns within a second without waiting for the delayed answer. The close is then
    // filed once the answer names the session.
    EXPECT_TRUE(stopping.wait(1s)) << "the stop does not wait for the request";
    const Ending end = watching->end(3s);
    EXPECT_EQ(end.reason, "cancelled the request");
    id = watching->session->sessionId();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(closeReports("viewer"), 1);
    EXPECT_EQ(sessionInfo(id).status, "closed");
    // A session stopped before it was named never goes on to post candidates.
    EXPECT_TRUE(broker.requests("POST", "/v1/sessions/<id>/candidates").isEmpty());
}

// A host in its direct window, met by visitors the test plays.
class VisitorTest : public SessionRoadTest {
protected:
    // A viewer's request is made and accepted through the broker without any ViewerSession, so
    // every visitor that reaches the host is one the test plays. The call returns once the host
    // listens and records its port.
    void share(const Clock& clock = systemClock()) {
        id = requestFromViewer();
        broker.respondAsHost(id, true);
        sharing.emplace(makeHost(*bridge, id, intervals, 0, true, clock));
        ASSERT_TRUE(runUntil([this] { return sharing->session->listeningPort() != 0; }));
        port = sharing->session->listeningPort();
    }
    // Set by share; tests connect visitors and relay partners to it.
    int port = 0;
    // A visitor's first line and the host's answer to it.
    std::optional<QByteArray> visit(const std::optional<QByteArray>& line, RawPeer& visitor) {
        // A failed connect gives a text no expected answer can equal, so the comparison fails with
        // a readable value.
        if (!visitor.connectTo(sharing->session->listeningPort())) return QByteArray("(no connection)");
        // Without a line the visitor stays silent, and the host's answer is then whatever it sends
        // before closing, or nothing.
        if (line) visitor.sendLine(*line);
        return visitor.readLine();
    }
    std::optional<QByteArray> visit(const std::optional<QByteArray>& line) {
        RawPeer visitor;
        auto answer = visit(line, visitor);
        // A visitor that is turned away must also see its connection closed by the host.
        EXPECT_TRUE(visitor.waitClosed()) << "a refused visitor's connection is closed";
        return answer;
    }
};

TEST_F(VisitorTest, VisitorsWithoutAUsableTicketAreTurnedAwayAndTheWindowGoesOn) {
    // Each visitor's first line must come within 300 ms. The 1500 ms window is longer than one
    // visit but shorter than all of them put together.
    intervals.firstLine = 300ms;
    intervals.directWindow =
        1500ms;              // longer than each visit, shorter than all of them: each wait starts afresh
    const ManualClock still; // nor does the window's whole length run out meanwhile
    share(still);
    const QString other = acceptedSession();
    // The visit word with no ticket is treated like an unrelated line: neither is the session
    // greeting.
    EXPECT_EQ(visit("VESK-VISIT"), "VESK-VISIT-REJECT expected the session greeting");
    EXPECT_EQ(visit("HELLO there"), "VESK-VISIT-REJECT expected the session greeting");
    // Half a second of real time passes with the loop running, so the visits together outlast the
    // 1.5s window in real time.
    runUntil([] { return false; }, 500ms);
    EXPECT_EQ(visit("VESK-VISIT nope"),
              "VESK-VISIT-REJECT that ticket admits no one to a session of this machine");
    // Extra blanks around another session's ticket still leave that ticket recognized, and it is
    // refused as belonging elsewhere.
    EXPECT_EQ(visit("VESK-VISIT  " + sessionInfo(other).ticket.toUtf8() + " "),
              "VESK-VISIT-REJECT that ticket belongs to another session");
    runUntil([] { return false; }, 500ms);
    // A silent visitor gets no answer line and is dropped after the 0.3s first-line wait, as the
    // host's message below says.
    EXPECT_EQ(visit(std::nullopt), std::nullopt) << "a silent visitor is dropped";
    EXPECT_TRUE(
        hostSaid.contains("a peer presented a ticket this session cannot use: that ticket admits no one to a "
                          "session of this machine"));
    EXPECT_TRUE(hostSaid.contains("a peer hung up before naming itself: nothing came within 0.3s"));

    RawPeer viewerPeer;
    // The real ticket is admitted: an OK line, then the RFB greeting on the same connection, with
    // no attempt recorded and the session carried over lan.
    EXPECT_EQ(visit("VESK-VISIT " + sessionInfo(id).ticket.toUtf8(), viewerPeer), "VESK-VISIT-OK");
    EXPECT_EQ(viewerPeer.readLine(), "RFB 003.008");
    EXPECT_TRUE(sharing->session->attempts().isEmpty());
    EXPECT_EQ(sharing->session->via(), "lan");
    // Aborting the viewer's connection ends the share normally, and the close report gives the
    // same reason as the ending.
    viewerPeer.socket->abort();
    const Ending end = sharing->end();
    EXPECT_FALSE(end.failed()) << end.failureText().toStdString();
    EXPECT_EQ(closeReport("host")["reason"], end.reason.toStdString());
}

// The host takes the viewer and the strangers right behind it in one turn of its loop, before it has read
// the viewer's line, which already waits in the viewer's socket.
TEST_F(VisitorTest, SilentPeersRightBehindTheViewerDoNotTakeItsPlace) {
    share();
    // Blocking connects and writes: the host's loop does not run until all of them are made.
    RawPeer viewerPeer;
    // The viewer's connect and its greeting are both complete before the sixteen silent peers
    // connect, so they all queue at the host together.
    viewerPeer.socket->connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(viewerPeer.socket->waitForConnected(5000));
    viewerPeer.sendLine("VESK-VISIT " + sessionInfo(id).ticket.toUtf8());
    ASSERT_TRUE(viewerPeer.socket->waitForBytesWritten(5000));
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 16; ++i) {
        silent.push_back(std::make_unique<RawPeer>());
        silent.back()->socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(silent.back()->socket->waitForConnected(5000));
    }
    // The first silent peer is the oldest. The host must drop it to make room, not turn away the
    // viewer whose line is already waiting.
    const quint16 oldest = silent.front()->socket->localPort();
    EXPECT_EQ(viewerPeer.readLine(), "VESK-VISIT-OK");
    EXPECT_TRUE(hostSaid.contains(
        QStringLiteral(
            "dropped the peer at 127.0.0.1:%1, which had not greeted us, to make room for a newer one")
            .arg(oldest)))
        << hostSaid.join(" | ").toStdString();
    viewerPeer.socket->abort();
    EXPECT_FALSE(sharing->end().failed());
}

// Peers that each sent a byte or two of no visit line, or its start without the blank, and hold are ahead
// of the viewer in every place: only the start of the visit line counts as having spoken.
TEST_F(VisitorTest, PeersThatSentAFewBytesAheadOfTheViewerDoNotKeepItOut) {
    // Ten seconds is longer than the viewer waits for its answer, so the holders are not cleared
    // by their own first-line timeouts in time.
    intervals.firstLine = 10s; // longer than the viewer waits for its answer
    share();
    const QByteArray opening[] = {"V", "x", "\r", "VESK-VISIT", "GET / HTTP/1.1"};
    std::vector<std::unique_ptr<RawPeer>> holders;
    for (int i = 0; i < 16; ++i) {
        holders.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(holders.back()->connectTo(port));
        // Cycles through five openers: one byte, a carriage return, the visit word without its
        // blank, and an unrelated request line.
        holders.back()->send(opening[i % std::size(opening)]);
        ASSERT_TRUE(holders.back()->socket->waitForBytesWritten(5000));
    }
    // The oldest holder must be the one dropped for the viewer, and its connection is then seen
    // closing.
    const quint16 oldest = holders.front()->socket->localPort();
    RawPeer viewerPeer;
    EXPECT_EQ(visit("VESK-VISIT " + sessionInfo(id).ticket.toUtf8(), viewerPeer), "VESK-VISIT-OK");
    EXPECT_TRUE(hostSaid.contains(
        QStringLiteral(
            "dropped the peer at 127.0.0.1:%1, which had not greeted us, to make room for a newer one")
            .arg(oldest)))
        << hostSaid.join(" | ").toStdString();
    EXPECT_TRUE(holders.front()->waitClosed());
    viewerPeer.socket->abort();
    EXPECT_FALSE(sharing->end().failed());
}

// The start of the visit line is public: visitors that send it and hold lose their place once the rest of
// their line is late, like ones that never spoke, and the viewer behind them is admitted within the time
// it waits for its answer.
TEST_F(VisitorTest, VisitorsThatSendOnlyTheStartOfTheVisitLineDoNotKeepTheViewerOut) {
    intervals.firstLine = 10s; // the product's, longer than the viewer waits for its answer
    intervals.greeting = 8s;
    intervals.directWindow = 20s;
    share();
    std::vector<std::unique_ptr<RawPeer>> holders;
    for (int i = 0; i < 16; ++i) {
        holders.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(holders.back()->connectTo(port));
        // The visit word with its blank, which counts as having started to speak. The host then
        // gives the rest of the line a shorter wait, 2s by its message.
        holders.back()->send("VESK-VISIT ");
        ASSERT_TRUE(holders.back()->socket->waitForBytesWritten(5000));
    }
    RawPeer viewerPeer;
    ASSERT_TRUE(viewerPeer.connectTo(port));
    viewerPeer.sendLine("VESK-VISIT " + sessionInfo(id).ticket.toUtf8());
    // The viewer waits only its greeting interval of 8s, shorter than the holders' 10s first-line
    // wait. So only the shorter wait for the rest of their lines lets it in.
    EXPECT_EQ(viewerPeer.readLine(intervals.greeting), "VESK-VISIT-OK") << hostSaid.join(" | ").toStdString();
    for (const auto& holder : holders)
        EXPECT_TRUE(holder->waitClosed());
    EXPECT_TRUE(hostSaid.contains("a peer hung up before naming itself: the rest of its visit line did not "
                                  "come within 2s"))
        << hostSaid.join(" | ").toStdString();
    viewerPeer.socket->abort();
    EXPECT_FALSE(sharing->end().failed());
}

TEST_F(VisitorTest, ARefusalReasonGoesOutOnOneLineOfAtMost303Characters) {
    QString message;
    // Forty rows of ten characters each, such as "row 07 of\n", give the 400 characters checked
    // below.
    for (int i = 0; i < 40; ++i)
        message += QStringLiteral("row %1 of\n").arg(i, 2, 10, QChar(u'0'));
    ASSERT_EQ(message.size(), 400);
    // Every ticket check is refused with the long, multi-line message as its reason.
    broker.script(
        dev::ScriptRule::on("/v1/sessions/verify")
            .doing(dev::ScriptAction::json(
                403, {{"ok", false}, {"error", "invalid_ticket"}, {"message", message.toStdString()}})));
    share();
    // The host's refusal keeps the first 300 characters, turns each line break into a blank and
    // adds "...", which makes 303 characters on one line.
    QString expected = message.left(300);
    expected.replace(u'\n', u' ');
    EXPECT_EQ(visit("VESK-VISIT whatever"), "VESK-VISIT-REJECT " + expected.toUtf8() + "...");
}

TEST_F(VisitorTest, AStopInTheDirectWindowEndsTheShareAtOnce) {
    intervals.directWindow = 20s;
    share();
    // A stop during the 20s window must end the share within 2s, close with the host's reason and
    // stop listening.
    sharing->stop();
    const Ending end = sharing->end(2s);
    EXPECT_EQ(end.reason, "stopped by the host");
    EXPECT_EQ(closeReport("host")["reason"], "stopped by the host");
    EXPECT_EQ(sharing->session->listeningPort(), 0);
}

// The viewer, played by hand, greets the host and starts the protocol with a key held down, then its
// machine loses its network: it neither reads nor answers, and never closes.
TEST_F(VisitorTest, AViewerThatVanishesWithoutClosingEndsTheShareOnEitherPath) {
    for (const bool relay : {false, true}) {
        SCOPED_TRACE(relay ? "over the relay" : "direct");
        ManualClock clock;
        // A 20 ms check interval lets the silence checks follow the manual clock closely. The
        // short window sends the relay case to the relay, while the long one keeps the direct case
        // on the port.
        intervals.viewerCheck = 20ms;
        intervals.directWindow = relay ? 100ms : 20s;
        hostSaid.clear();
        share(clock);
        RawPeer peer;
        if (relay) {
            // The test opens the viewer's relay leg through the API and then presents that ticket
            // itself, skipping every wait line until the pairing answer.
            const Json opened = runAsync(viewerApi->openRelay(id));
            ASSERT_TRUE(peer.connectTo(broker.relayPort()));
            peer.sendLine("VESK-RELAY " + QByteArray::fromStdString(opened["relay"]["ticket"]) + " viewer");
            std::optional<QByteArray> line;
            while ((line = peer.readLine()) && line->startsWith("VESK-RELAY-WAIT")) {
            }
            ASSERT_EQ(line, "VESK-RELAY-OK");
        } else {
            ASSERT_TRUE(peer.connectTo(port));
        }
        peer.sendLine("VESK-VISIT " + sessionInfo(id).ticket.toUtf8());
        ASSERT_EQ(peer.readLine(), "VESK-VISIT-OK");
        // From here on the socket buffers at most 64 bytes, so it stops taking in most of what the
        // host sends.
        peer.socket->setReadBufferSize(64); // from here on it reads next to nothing
        // Opens the protocol and asks for a first update. The host must then have sent exactly one
        // frame.
        peer.send("RFB 003.008\n" + hex("00000001 00") + hex("04 00 0000 0000 0040 0030"));
        ASSERT_TRUE(runUntil(
            [&] { return sharing->session->rfbHost() && sharing->session->rfbHost()->framesSent() == 1; }));
        // A request left outstanding, and a key held.
        peer.send(hex("04 01 0000 0000 0040 0030") + hex("05 01 000000 00000061"));
        ASSERT_TRUE(runUntil([&] { return core.heldKeys().count(0x61) == 1; }));
        EXPECT_EQ(sharing->session->via(), relay ? "relay" : "lan");

        // At the quiet interval the host sends a refresh unasked, a second frame, which a live
        // viewer would answer.
        clock.advance(intervals.viewerQuiet);
        EXPECT_TRUE(runUntil([&] { return sharing->session->rfbHost()->framesSent() == 2; }))
            << "a quiet viewer is sent a refresh, which a live one would answer";
        // One millisecond short of the silence limit the share must still run; the last
        // millisecond then ends it.
        clock.advance(intervals.viewerSilence - intervals.viewerQuiet - 1ms);
        EXPECT_FALSE(runUntil([&] { return sharing.value().done(); }, 100ms)) << "not before its time";
        clock.advance(1ms);
        const Ending end = sharing->end();
        // The reason gives the silence limit in seconds, and the key that was held is released
        // before the share ends.
        EXPECT_EQ(end.reason, "the viewer went silent for 45s");
        EXPECT_TRUE(core.heldKeys().empty());
        EXPECT_TRUE(hostSaid.contains("released 1 key(s) and button(s) the viewer was holding"));
        EXPECT_EQ(closeReport("host")["reason"], "the viewer went silent for 45s");
        // A buffer size of 0 removes Qt's limit, so the peer can read through to the close that
        // both paths must deliver.
        peer.socket->setReadBufferSize(0);
        EXPECT_TRUE(peer.waitClosed()) << "the host's end reaches the viewer's connection, the relay's too";
        sharing.reset();
    }
}

TEST_F(SessionRoadTest, InputIsInjectedOnlyWhenTicketSeatAndAccessSettingsAllAllowIt) {
    // One way input may be blocked: by the ticket's permission, by the seat's injection ability,
    // or by the access settings. A null said means full control.
    struct Case {
        const char* name;
        const char* permission; // the ticket's, as the server answers it
        bool canInject;         // the seat's
        bool inputAllowed;      // the access settings'
        const char* said;       // what the host says of it, when input is ignored
    };
    const Case cases[] = {
        {"full control", "full", true, true, nullptr},
        {"view-only ticket", "view", true, true,
         "this ticket says view-only, so the viewer's keyboard and mouse are ignored"},
        {"ticket without a known permission", "", true, true,
         "this ticket grants no control, so the viewer's keyboard and mouse are ignored"},
        {"seat without injection", "full", false, true,
         "sharing 64x48 through the fake backend, but this seat will not accept injected input"},
        {"access settings", "full", true, false,
         "this machine's access settings keep remote input out, so the viewer's keyboard and mouse are "
         "ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDefaults([&](dev::SessionSetup& s) { s.permission = QString::fromLatin1(c.permission); });
        // The core's capture.start answer decides whether the seat accepts injected input, in this
        // fake's answer format.
        core.answer("capture.start",
                    {{"backend", "fake"}, {"can_inject", c.canInject}, {"height", 48}, {"width", 64}});
        hostSaid.clear();
        // The core is shared across cases, so injection counts are compared against this case's
        // starting value.
        const int injectedBefore = core.count("capture.key") + core.count("capture.pointer");
        watching.emplace(makeViewer(intervals));
        id = acceptPending();
        sharing.emplace(makeHost(*bridge, id, intervals, 0, c.inputAllowed));
        // At the start allowInput follows the access settings alone. Once the screen shows, it
        // stays true only if the ticket and seat also allow input.
        EXPECT_EQ(sharing->session->allowInput(), c.inputAllowed) << "as the share starts";
        ASSERT_TRUE(showsScreenSoon());
        const bool full = !c.said;
        EXPECT_EQ(sharing->session->allowInput(), full);
        watching->session->viewer().sendKey({.keysym = 0x61, .down = true});
        watching->session->viewer().sendPointer({.x = 1, .y = 1, .buttons = 1});
        core.paint(0, 0, 64, 1, 0x00FF00);
        EXPECT_TRUE(showsScreenSoon()) << "frames go on";
        // Waits until the host has read at least 32 bytes from the viewer, so the check that
        // nothing was injected runs after the input could have arrived.
        ASSERT_TRUE(runUntil([this] { return sharing->session->rfbHost()->bytesReceived() >= 32; }));
        const auto injected = [&] { return core.count("capture.key") + core.count("capture.pointer"); };
        if (full) {
            // Full control injects exactly the key and the pointer event; every other case injects
            // nothing and gives its reason.
            EXPECT_TRUE(runUntil([&] { return injected() == injectedBefore + 2; }));
        } else {
            EXPECT_EQ(injected(), injectedBefore);
            EXPECT_TRUE(hostSaid.contains(c.said)) << hostSaid.join(u'\n').toStdString();
        }
        watching->stop();
        watching->end();
        sharing->end();
        watching.reset();
        sharing.reset();
    }
}

TEST_F(SessionRoadTest, AccessSettingsSavedDuringTheShareTakeEffectAtOnce) {
    dialAndShare();
    ASSERT_TRUE(showsScreenSoon());
    RfbViewer& driver = watching->session->viewer();
    HostSession& hosting = *sharing->session;
    driver.sendKey({.keysym = 0x61, .down = true});
    driver.sendPointer({.x = 20, .y = 30, .buttons = 1});
    ASSERT_TRUE(runUntil([&] { return core.heldKeys().count(0x61) && core.heldButtons() == 1; }));

    // Turning input off mid-share takes effect at once, with no wait: the held key and button are
    // released and the reason is said.
    hosting.applyAccess(false);
    EXPECT_FALSE(hosting.allowInput());
    EXPECT_TRUE(core.heldKeys().empty() && core.heldButtons() == 0) << "what the viewer held is let go";
    EXPECT_EQ(hostSaid.last(), "this machine's access settings keep remote input out, so the viewer's "
                               "keyboard and mouse are ignored");
    const int injected = core.count("capture.key") + core.count("capture.pointer");
    driver.sendKey({.keysym = 0x62, .down = true});
    // The host reads the viewer's messages in order, and the viewer asks for its next update only once the
    // last one came: the second update after the key answers a request sent after it.
    for (int i = 0; i < 2; ++i) {
        const qint64 frames = driver.frames();
        core.paint(0, i, 64, 1, 0x0000FF);
        ASSERT_TRUE(runUntil([&] { return driver.frames() > frames; }));
    }
    EXPECT_EQ(core.count("capture.key") + core.count("capture.pointer"), injected) << "input stopped";

    hostSaid.clear();
    // Applying the same setting again changes nothing and says nothing.
    hosting.applyAccess(false);
    EXPECT_TRUE(hostSaid.isEmpty()) << "no change, nothing said";
    hosting.applyAccess(true);
    EXPECT_EQ(hostSaid.last(), "this machine's access settings now let the viewer's keyboard and mouse in");
    driver.sendKey({.keysym = 0x63, .down = true});
    EXPECT_TRUE(runUntil([&] { return core.heldKeys().count(0x63) == 1; }));
    // The key sent while input was off was not stored and injected later.
    EXPECT_EQ(core.heldKeys().count(0x62), 0u);
    watching->stop();
    EXPECT_FALSE(sharing->end().failed());
}

TEST_F(SessionRoadTest, ACaptureThatCannotStartRefusesTheViewerAndClosesAsFailed) {
    // capture.start fails, so the host cannot serve; the plan offers only the LAN path, where the
    // viewer meets the host and hears its refusal.
    core.failWith("capture.start", "no_desktop", "no X display");
    setDefaults([](dev::SessionSetup& s) { s.plan.order = {"lan"}; });
    dialAndShare();
    const Ending viewerEnd = watching->end();
    const Ending hostEnd = sharing->end();
    const QString text = "this machine could not grab its screen: no X display";
    // The session's own host speaks at the LAN address: its refusal is the viewer's outcome.
    EXPECT_TRUE(viewerEnd.raised<VisitRefused>());
    EXPECT_EQ(viewerEnd.failureText(), "the host refused the session: " + text);
    EXPECT_TRUE(hostEnd.raised<VeskBridgeException>());
    EXPECT_TRUE(hostSaid.contains(text));
    // Only the host files a close report, marked failed and giving the capture error.
    EXPECT_EQ(closeReports("viewer"), 0);
    ASSERT_EQ(closeReports("host"), 1);
    EXPECT_EQ(closeReport("host")["reason"], text.toStdString());
    EXPECT_EQ(closeReport("host")["status"], "failed");
}

TEST_F(SessionRoadTest, WithTheRelayOffAndNoDirectPathBothSidesFail) {
    // No relay, and a plan whose path is "unreachable": the viewer's one attempt is refused at the
    // socket and the host's window runs out.
    setDefaults([](dev::SessionSetup& s) {
        s.relayEnabled = false;
        s.plan.order = {"unreachable"};
    });
    intervals.directWindow = 200ms;
    dialAndShare();
    const Ending viewerEnd = watching->end();
    const Ending hostEnd = sharing->end();
    EXPECT_TRUE(viewerEnd.raised<TransportFailure>());
    EXPECT_TRUE(viewerEnd.failureText().startsWith("no path to the peer worked: 127.0.0.1:"));
    EXPECT_TRUE(viewerEnd.failureText().endsWith(": Connection refused"));
    const QString window = QStringLiteral("no viewer reached port %1 within 0.2s")
                               .arg(sessionInfo(id).host.candidates[0]["port"].get<int>());
    EXPECT_EQ(hostEnd.failureText(), window);
    EXPECT_TRUE(hostSaid.contains("no direct connection: " + window));
    // Neither side files a close report when no path ever formed.
    EXPECT_TRUE(sessionInfo(id).closeReports.isEmpty());
}

TEST_F(VisitorTest, WhenTheRelayFailsTooTheShareFailsWithEveryAttempt) {
    intervals.directWindow = 200ms;
    // The relay open call fails with a 500, so after the direct window the host fails and lists
    // both attempts.
    broker.script(dev::ScriptRule::on("/v1/relay/open").doing(dev::ScriptAction::json(500, Json::object())));
    share();
    EXPECT_EQ(
        sharing->end().failureText(),
        QStringLiteral("the viewer reached neither port %1 nor the relay (no viewer reached port %1 within "
                       "0.2s | relay: 500 http_500: Internal Server Error)")
            .arg(port));
}

TEST_F(VisitorTest, ARelayPartnerThatNamesNothingIsNoViewer) {
    intervals.directWindow = 200ms;
    intervals.firstLine = 300ms;
    share();
    // Waits until the host has opened its relay leg, whose ticket a partner can then present.
    ASSERT_TRUE(runUntil([this] { return !sessionInfo(id).relayTicket.isEmpty(); }));
    RawPeer partner;
    ASSERT_TRUE(partner.connectTo(broker.relayPort()));
    // A partner that pairs as the viewer and then sends nothing. After the 0.3s first-line wait
    // the host gives up and its relay attempt is recorded as failed.
    partner.sendLine("VESK-RELAY " + sessionInfo(id).relayTicket.toUtf8() + " viewer");
    const Ending end = sharing->end();
    EXPECT_TRUE(end.failureText().endsWith(
        "| relay: the relay paired us with a peer that could not name this session)"));
    EXPECT_TRUE(hostSaid.contains("a peer hung up before naming itself: nothing came within 0.3s"));
}

TEST_F(VisitorTest, AFailedCandidateReportEndsTheShareWithoutACloseReport) {
    // The host's candidate report fails with a 500. The share ends with an ApiException, and no
    // close report is filed.
    broker.script(dev::ScriptRule::on("/v1/sessions/<id>/candidates")
                      .doing(dev::ScriptAction::json(500, Json::object())));
    share();
    EXPECT_TRUE(sharing->end().raised<ApiException>());
    EXPECT_TRUE(sessionInfo(id).closeReports.isEmpty());
}

TEST_F(SessionRoadTest, AStopDuringServingClosesWithTheHostsReason) {
    dialAndShare();
    ASSERT_TRUE(showsScreenSoon());
    sharing->stop();
    const Ending hostEnd = sharing->end();
    const Ending viewerEnd = watching->end();
    EXPECT_FALSE(hostEnd.failed());
    // The host's ending gives the protocol's own reason, while its close report gives the stop's
    // reason.
    EXPECT_NE(hostEnd.reason, "stopped by the host") << "share gives the protocol's own reason";
    EXPECT_EQ(closeReport("host")["reason"], "stopped by the host");
    EXPECT_EQ(closeReport("viewer")["reason"], viewerEnd.reason.toStdString());
}

} // namespace
} // namespace vesk::test

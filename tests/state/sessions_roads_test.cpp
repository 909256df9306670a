// Accepting, declining and dialling through the session list, with real sessions against the development
// broker playing the other machine. The host side never reaches a screen here: DISPLAY is unset, so a
// capture cannot start.
#include "async/spawn.h"
#include "controller_fixture.h"
#include "state/sessions.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// The exact error a dial leaves when the typed address breaks the rule; each rejected case in
// DiallingFollowsTheAddressRule compares against it.
const QString kInvalidAddress = QStringLiteral("A Vesk address is 9 to 12 digits and cannot start with 0.");

// Each test gets a started controller with DISPLAY removed from the environment, plus this
// machine's address as its identity gives it. The helpers build pending requests addressed to that
// address and count the broker's list fetches.
class SessionRoadsTest : public ControllerTest {
protected:
    // DISPLAY is saved before it is removed so TearDown can put it back. The settings are written
    // before the controller starts, so the controller starts with that port range.
    void SetUp() override {
        display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        // A free listening port, whatever else runs on this machine.
        writeSettings({{"connection", {{"port_range", "0-0"}}}});
        // The address is read from the started controller's identity; pendingRequest sends each
        // broker request to it.
        controller = started();
        address = QString::fromStdString(controller->identity().value("address", ""));
    }
    // The controller is destroyed before DISPLAY is restored, so its whole life runs with DISPLAY
    // unset. If DISPLAY was unset when SetUp ran, qgetenv gave a null array and nothing is put
    // back.
    void TearDown() override {
        controller.reset();
        if (!display.isNull()) qputenv("DISPLAY", display);
    }

    // Resolves through the current controller, so it follows the tests that replace the controller
    // part way through.
    Sessions& sessions() { return controller->sessions(); }

    // A request from a machine the broker plays, listed by a poll.
    Json pendingRequest(const dev::FakeClient& viewer) {
        // The broker asks on the fake viewer's behalf, and the poll that follows lists the
        // request. On an empty list the failure is already recorded, and an empty object comes
        // back so callers can go on without indexing an empty list.
        const Json answer = broker.requestSession(viewer.address, address);
        EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        runAsync(sessions().refresh());
        EXPECT_FALSE(sessions().pending().empty());
        return sessions().pending().empty() ? Json::object() : sessions().pending().back();
    }

    // Counts every GET the journal holds for the path. Tests take the count before an action and
    // compare it after, to see whether a list was fetched again.
    int fetches(const char* path) const {
        return int(broker.requests(QStringLiteral("GET"), QLatin1String(path)).size());
    }

    // DISPLAY as found at SetUp; it is null when the variable was unset.
    QByteArray display;
    std::unique_ptr<ClientController> controller;
    QString address;
};

// Each typed address either is refused locally with no request, or is sent with its separators
// removed and then fails at the broker because nobody holds it.
TEST_F(SessionRoadsTest, DiallingFollowsTheAddressRule) {
    struct Case {
        QString typed;
        bool asks;
    };
    // Refused: a leading 0, 8 digits and 13 digits. Sent: nine digits grouped by spaces or dashes.
    // For example, "123-456-789" goes out as "123456789".
    const Case cases[] = {{QStringLiteral("012345678"), false},
                          {QStringLiteral("12345678"), false},
                          {QStringLiteral("1234567890123"), false},
                          {QStringLiteral("123 456 789"), true},
                          {QStringLiteral("123-456-789"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The journal is cleared for each case, so the requests counted belong to this dial alone.
        broker.clearJournal();
        runAsync(sessions().dial(c.typed));
        const auto asked = broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/sessions/request"));
        if (!c.asks) {
            // For a refused address, the error is the rule text and the broker received no session
            // request.
            EXPECT_EQ(sessions().error(), kInvalidAddress);
            EXPECT_TRUE(asked.isEmpty());
            continue;
        }
        // Nobody holds that address: the watch fails at its request.
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.first().json()["address"], "123456789");
        ASSERT_TRUE(sessions().error());
        // The broker's status and code lead the error; the rest of the text is not checked.
        EXPECT_TRUE(sessions().error()->startsWith(QStringLiteral("404 unknown_address: ")))
            << sessions().error()->toStdString();
        EXPECT_EQ(sessions().viewing(), nullptr);
    }
    // The failure is also logged at ERROR level with the same server reason.
    EXPECT_TRUE(logText(*controller)
                    .contains(QStringLiteral(
                        " ERROR this machine could not watch that screen: 404 unknown_address: ")));
    // The problem report arrives after the dial has returned, so the test waits for it. The
    // report's progress keeps the digits grouped in threes, while the address it sent was bare.
    waitUntil([&] { return !broker.problemReports().isEmpty(); });
    const Json report = broker.problemReports().first().json;
    EXPECT_TRUE(QString::fromStdString(report["message"].get<std::string>())
                    .startsWith(QStringLiteral("could not watch 123456789: ")));
    EXPECT_EQ(report["context"]["role"], "viewer");
    EXPECT_EQ(report["context"]["display_index"], 0);
    EXPECT_EQ(report["context"]["progress"], "asking 123 456 789 for its screen");
}

// The watch ends in two ways: the host refuses it, which counts as an error, or this machine's
// user leaves, which counts as an outcome.
TEST_F(SessionRoadsTest, AWatchEndsWithTheHostsRefusalOrTheUsersCancel) {
    const dev::FakeClient host = broker.addFakeClient(QStringLiteral("host"));
    // Holds the id of the session the broker last announced; the waits below read it to find the
    // new session.
    QString id;
    QObject::connect(&broker, &dev::DevBroker::sessionChanged,
                     [&](const QString& changed, const QString&) { id = changed; });

    // Refused by the other machine's user.
    const int history = fetches("/v1/sessions/history");
    const int polls = fetches("/v1/sessions/pending");
    // Kept optional so the log can be dropped after the refusal, so the cancel part adds nothing
    // to its record.
    std::optional<PhaseLog> phases(sessions());
    spawn(sessions().dial(host.address));
    // The spawned dial has already run to its first wait, so the phase is dialling as soon as
    // spawn returns.
    ASSERT_EQ(sessions().phase(), SessionPhase::dialling);
    // With a nine-digit address such as "123456789", the expected text is "asking 123 456 789 for
    // its screen".
    EXPECT_EQ(sessions().progress(), QStringLiteral("asking ") + host.address.left(3) + u' ' +
                                         host.address.mid(3, 3) + u' ' + host.address.right(3) +
                                         QStringLiteral(" for its screen"));
    // Refused once the viewer waits for the answer, after its candidates.
    waitUntil([&] { return !id.isEmpty() && broker.session(id)->viewer.candidateReports > 0; });
    // The host's reason "not now" is not shown; the error on this side is fixed text.
    broker.respondAsHost(id, false, QStringLiteral("not now"));
    waitUntil([&] { return sessions().viewing() == nullptr; });
    EXPECT_EQ(sessions().error(), QStringLiteral("the host refused the request"));
    // A refusal sets the error and leaves no outcome.
    EXPECT_FALSE(sessions().outcome());
    // The watch never reached watching; it went straight from dialling back to idle.
    EXPECT_EQ(phases->seen, (std::vector{SessionPhase::dialling, SessionPhase::idle}));
    phases.reset();
    // After a watch only the recent peers are fetched again.
    waitUntil([&] { return fetches("/v1/sessions/history") == history + 1; });
    EXPECT_EQ(fetches("/v1/sessions/pending"), polls);

    // Cancelled by this machine's user while the request waits.
    id.clear();
    spawn(sessions().dial(host.address));
    waitUntil([&] { return !id.isEmpty(); });
    EXPECT_FALSE(sessions().error());
    // The reason passed to leave becomes the outcome, and no error is set.
    runAsync(sessions().leave(QStringLiteral("cancelled the request")));
    waitUntil([&] { return sessions().viewing() == nullptr; });
    EXPECT_EQ(sessions().outcome(), QStringLiteral("cancelled the request"));
    EXPECT_FALSE(sessions().error());
}

// The accepted request drops out of the pending list by the time hosting is set. A second
// acceptance and a dial are then turned away, and stopping ends the share with both lists fetched
// again.
TEST_F(SessionRoadsTest, AnAcceptedRequestLeavesTheListAtOnceAndTheShareEndsWhenStopped) {
    // The viewer never connects, so the host is still waiting for it when the user stops.
    const Json request = pendingRequest(broker.addFakeClient(QStringLiteral("viewer")));
    const QString id = QString::fromStdString(request["id"].get<std::string>());
    // Starts true, so the check fails unless at least one change signal fires while hosting with
    // the list already empty.
    bool listedWhileSharing = true;
    QObject::connect(&sessions(), &Sessions::changed, [&] {
        if (sessions().hosting()) listedWhileSharing = !sessions().pending().empty();
    });
    PhaseLog phases(sessions());

    spawn(sessions().accept(request));
    waitUntil([&] { return sessions().hosting() != nullptr; });
    EXPECT_FALSE(listedWhileSharing);
    // The last respond body the broker took is an acceptance with an empty reason.
    EXPECT_EQ(
        broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/sessions/<id>/respond")).last().json(),
        (Json{{"accept", true}, {"reason", ""}}));
    EXPECT_EQ(sessions().hosting()->desktopName(), QStringLiteral("desk-01"));

    // While sharing, a second acceptance does nothing and a dial is refused.
    runAsync(sessions().accept(request));
    EXPECT_FALSE(sessions().error());
    runAsync(sessions().dial(QStringLiteral("123456789")));
    EXPECT_EQ(sessions().error(), QStringLiteral("this machine is already sharing its screen"));

    // The counts are taken just before stopping, so the wait below sees fetches made after the
    // share ended.
    const int history = fetches("/v1/sessions/history");
    const int polls = fetches("/v1/sessions/pending");
    runAsync(sessions().stopSharing());
    waitUntil([&] { return sessions().hosting() == nullptr; });
    EXPECT_EQ(sessions().outcome(), QStringLiteral("stopped by the host"));
    // The share went through accepting and sharing and ended in idle.
    EXPECT_EQ(phases.seen, (std::vector{SessionPhase::accepting, SessionPhase::sharing, SessionPhase::idle}));
    // After a share both lists are fetched again.
    waitUntil(
        [&] { return fetches("/v1/sessions/history") > history && fetches("/v1/sessions/pending") > polls; });
}

// Two requests are listed. Once the first acceptance is in flight, a second acceptance and a dial
// both stop without sending anything.
TEST_F(SessionRoadsTest, AnAcceptanceHoldsFromThePressSoNothingElseStartsWhileItsAnswerIsOnItsWay) {
    const Json first = pendingRequest(broker.addFakeClient(QStringLiteral("viewer")));
    const Json second = pendingRequest(broker.addFakeClient(QStringLiteral("other viewer")));
    ASSERT_EQ(sessions().pending().size(), 2u);

    // Each runs to its first wait at once: the first acceptance is then on its way to the server.
    spawn(sessions().accept(first));
    // Phase is already accepting while hosting is still unset, since the answer has not returned.
    EXPECT_EQ(sessions().phase(), SessionPhase::accepting);
    EXPECT_EQ(sessions().hosting(), nullptr);
    spawn(sessions().accept(second));
    // The dial is refused with the sharing text even though no share runs yet, because the
    // acceptance in flight holds the phase.
    spawn(sessions().dial(QStringLiteral("123456789")));
    EXPECT_EQ(sessions().error(), QStringLiteral("this machine is already sharing its screen"));
    EXPECT_EQ(sessions().viewing(), nullptr);

    ASSERT_TRUE(waitUntil([&] { return sessions().hosting() != nullptr; }));
    EXPECT_EQ(sessions().phase(), SessionPhase::sharing);
    EXPECT_EQ(sessions().hosting()->sessionId(), QString::fromStdString(first["id"].get<std::string>()));
    runAsync(sessions().stopSharing());
    ASSERT_TRUE(waitUntil([&] { return sessions().hosting() == nullptr; }));
    const auto answers = broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/sessions/<id>/respond"));
    // Only one respond request went out, so the second acceptance never answered its request.
    ASSERT_EQ(answers.size(), 1) << "one answer, for the first request";
    // No session request went out either, so the dial sent nothing.
    EXPECT_TRUE(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/sessions/request")).isEmpty());
}

// Input is allowed only when allow_remote_input is true and view_only is false. For example,
// {true, true} gives false. The settings read when the share starts decide.
TEST_F(SessionRoadsTest, TheAccessSettingsAsTheShareStartsDecideWhetherTheViewerMayDrive) {
    struct Case {
        bool allowRemoteInput;
        bool viewOnly;
        bool input;
    };
    const Case cases[] = {
        {true, false, true}, {false, false, false}, {true, true, false}, {false, true, false}};
    const QString ignored = QStringLiteral("this machine's access settings keep remote input out, so the "
                                           "viewer's keyboard and mouse are ignored");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "allow_remote_input " << c.allowRemoteInput << ", view_only " << c.viewOnly);
        // The old controller is destroyed before the settings file is rewritten and a new one
        // started, so each case starts from its own access settings.
        controller = nullptr;
        writeSettings({{"connection", {{"port_range", "0-0"}}},
                       {"access", {{"allow_remote_input", c.allowRemoteInput}, {"view_only", c.viewOnly}}}});
        controller = started();
        QStringList said;
        // The connection is kept so it can be cut before the loop-local list goes out of scope and
        // before the next case replaces the controller.
        const QMetaObject::Connection progress =
            QObject::connect(&sessions(), &Sessions::changed, [&] { said << sessions().progress(); });
        spawn(sessions().accept(pendingRequest(broker.addFakeClient(QStringLiteral("viewer")))));
        ASSERT_TRUE(waitUntil([&] { return sessions().hosting() != nullptr; }));
        EXPECT_EQ(sessions().hosting()->allowInput(), c.input);
        // The notice that input is ignored appears among the progress texts exactly when input is
        // off.
        EXPECT_EQ(said.contains(ignored), !c.input);
        QObject::disconnect(progress);
        runAsync(sessions().stopSharing());
        ASSERT_TRUE(waitUntil([&] { return sessions().hosting() == nullptr; }));
    }
}

// Saving either switch turned off takes input away from the running share, and saving the original
// settings gives it back. None of these saves changes the server link.
TEST_F(SessionRoadsTest, ASavedChangeOfEitherAccessSwitchReachesTheRunningShare) {
    const QString ignored = QStringLiteral("this machine's access settings keep remote input out, so the "
                                           "viewer's keyboard and mouse are ignored");
    spawn(sessions().accept(pendingRequest(broker.addFakeClient(QStringLiteral("viewer")))));
    ASSERT_TRUE(waitUntil([&] { return sessions().hosting() != nullptr; }));
    ASSERT_TRUE(sessions().hosting()->allowInput());
    // The share's server link, which a save of the access switches keeps as the current one.
    const std::shared_ptr<ServerApi> link = controller->currentApi();
    const Json original = controller->settings();
    // Each change turns off one switch alone, so each switch is shown to reach the share by
    // itself.
    const Json switches[] = {{{"view_only", true}}, {{"allow_remote_input", false}}};
    for (const Json& change : switches) {
        SCOPED_TRACE(change.dump());
        Json settings = original;
        // update merges the single key into the original access section and leaves the other
        // switch as it was.
        settings["access"].update(change);
        ASSERT_TRUE(runAsync(controller->saveSettings(settings)));
        EXPECT_FALSE(sessions().hosting()->allowInput());
        EXPECT_EQ(sessions().progress(), ignored);
        ASSERT_TRUE(runAsync(controller->saveSettings(original)));
        EXPECT_TRUE(sessions().hosting()->allowInput());
    }
    // All four saves left the current link as it was when the share started.
    EXPECT_EQ(controller->currentApi(), link);
    runAsync(sessions().stopSharing());
    ASSERT_TRUE(waitUntil([&] { return sessions().hosting() == nullptr; }));
}

// The server link across a settings save or a "Re-check": the new link has its token before the user can
// act, and the link an acceptance on its way started with serves its share to the end.
TEST_F(SessionRoadsTest, ADialOrAnAcceptRightAfterASaveOrARecheckGoesThrough) {
    // Four cases cover each mix of save or re-check with dial or accept. Each case ends its
    // session before the next begins.
    const struct {
        const char* what;
        bool save;   // else "Re-check"
        bool accept; // else a dial
    } cases[] = {{"a dial after a save", true, false},
                 {"an Accept after a save", true, true},
                 {"a dial after a re-check", false, false},
                 {"an Accept after a re-check", false, true}};
    // Flips on each case, so the first save moves to the custom target and the second back to an
    // empty server section. Each save therefore names a server other than the one before it. In
    // the re-check cases the value is built but not used.
    bool renamed = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The request is listed before the save or re-check, so it was polled over the link that
        // is then replaced.
        const Json request =
            c.accept ? pendingRequest(broker.addFakeClient(QStringLiteral("viewer"))) : Json();
        // A new fake host for each case, so each dial has a fresh peer.
        const dev::FakeClient host = broker.addFakeClient(QStringLiteral("host"));
        // A save builds a new link when it names the server anew: here the broker under another name.
        renamed = !renamed;
        const Json server =
            renamed ? Json{{"target", "custom"}, {"host", "127.0.0.1"}, {"api_port", broker.port()}}
                    : Json::object();
        if (c.save)
            ASSERT_TRUE(runAsync(controller->saveSettings(
                settingsWith({{"connection", {{"port_range", "0-0"}}}, {"server", server}}))));
        else
            runAsync(controller->selectTarget());
        // At once: neither the clock nor the heartbeat has moved, so no beat has mended the link.
        broker.clearJournal();
        if (c.accept) {
            spawn(sessions().accept(request));
            // Waits for either result, so an error ends the wait early and the next line reports
            // it.
            ASSERT_TRUE(waitUntil([&] { return sessions().hosting() || sessions().error(); }));
            EXPECT_FALSE(sessions().error()) << sessions().error()->toStdString();
            runAsync(sessions().stopSharing());
            ASSERT_TRUE(waitUntil([&] { return sessions().hosting() == nullptr; }));
            EXPECT_EQ(sessions().outcome(), QStringLiteral("stopped by the host"));
        } else {
            QString id;
            // Cut once the wait is over, so the handler does not outlive the loop-local id it
            // writes to.
            const auto asked =
                QObject::connect(&broker, &dev::DevBroker::sessionChanged,
                                 [&](const QString& changed, const QString&) { id = changed; });
            spawn(sessions().dial(host.address));
            // The request went out and the viewer waits for the answer, after its candidates.
            ASSERT_TRUE(waitUntil([&] {
                return sessions().error() ||
                       (!id.isEmpty() && broker.session(id)->viewer.candidateReports > 0);
            }));
            QObject::disconnect(asked);
            EXPECT_FALSE(sessions().error()) << sessions().error()->toStdString();
            runAsync(sessions().leave(QStringLiteral("cancelled the request")));
            ASSERT_TRUE(waitUntil([&] { return sessions().viewing() == nullptr; }));
            EXPECT_EQ(sessions().outcome(), QStringLiteral("cancelled the request"));
        }
        // The journal was cleared right after the save or re-check, so no heartbeat went out
        // during the case. The dial or acceptance went through on the token the new link already
        // had.
        EXPECT_TRUE(
            broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/clients/heartbeat")).isEmpty());
        EXPECT_FALSE(sessions().error());
    }
}

// A save that replaces the link while the acceptance's answer is held does not break the share.
// The share reports its candidates, waits for its viewer, and closes with a single report.
TEST_F(SessionRoadsTest, ASaveWhileTheAnswerToAcceptIsOnItsWayLeavesTheShareServing) {
    const Json request = pendingRequest(broker.addFakeClient(QStringLiteral("viewer")));
    const QString id = QString::fromStdString(request["id"].get<std::string>());
    // Every respond request is held for 500ms and then passed to the broker.
    broker.script(dev::ScriptRule::on(QStringLiteral("POST"), QStringLiteral("/v1/sessions/<id>/respond"))
                      .after(500ms)
                      .doing(dev::ScriptAction::passThrough()));
    // Saved as the answer's request arrives, so the save runs while the answer is held back.
    bool saving = false, saved = false;
    QObject::connect(&broker, &dev::DevBroker::requestReceived, [&](const dev::JournalEntry& entry) {
        // The flag makes sure only one save starts, even if a second respond request arrives.
        if (saving || !entry.path.endsWith(QStringLiteral("/respond"))) return;
        saving = true;
        // The broker under another target name: the save builds a new link.
        const Json renamed{{"target", "custom"}, {"host", "127.0.0.1"}, {"api_port", broker.port()}};
        spawn(saveAndMark(*controller,
                          settingsWith({{"connection", {{"port_range", "0-0"}}}, {"server", renamed}}),
                          saved));
    });
    spawn(sessions().accept(request));
    // Both the save and the acceptance must have finished before the share is examined.
    ASSERT_TRUE(waitUntil([&] { return saved && (sessions().hosting() || sessions().error()); }));

    // The share reports its candidates through the link it started with, and waits for its viewer.
    ASSERT_TRUE(
        waitUntil([&] { return broker.session(id)->host.candidateReports > 0 || sessions().error(); }));
    EXPECT_FALSE(sessions().error()) << sessions().error()->toStdString();
    ASSERT_NE(sessions().hosting(), nullptr);
    runAsync(sessions().stopSharing());
    ASSERT_TRUE(waitUntil([&] { return sessions().hosting() == nullptr; }));
    EXPECT_EQ(sessions().outcome(), QStringLiteral("stopped by the host"));
    EXPECT_FALSE(sessions().error());
    // Exactly one close report reached the broker, and it carries the stop reason.
    const auto closes = broker.session(id)->closeReports;
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(closes.first().json["reason"], "stopped by the host");
}

// With the relay off and a 300ms direct window, the share fails because no viewer connects. The
// failure is shown, logged and sent as a problem report with the share's context.
TEST_F(SessionRoadsTest, AShareThatFailsIsShownLoggedAndReported) {
    dev::SessionSetup setup;
    setup.relayEnabled = false;
    broker.setSessionDefaults(setup);
    // The controller is destroyed before the direct window is shortened and a new one started, so
    // the shorter window applies to the new one.
    controller = nullptr;
    sessionIntervals.directWindow = 300ms;
    controller = started();
    const Json request = pendingRequest(broker.addFakeClient(QStringLiteral("viewer")));
    const QString id = QString::fromStdString(request["id"].get<std::string>());

    // The acceptance is given up to 10s to finish, which covers the direct window and the failure
    // that follows.
    runAsync(sessions().accept(request), 10s);
    ASSERT_TRUE(sessions().error());
    EXPECT_TRUE(sessions().error()->startsWith(QStringLiteral("no viewer reached port ")))
        << sessions().error()->toStdString();
    EXPECT_EQ(sessions().hosting(), nullptr);
    // The log line carries the very error the session list shows.
    EXPECT_TRUE(logText(*controller)
                    .contains(QStringLiteral(" ERROR this machine could not share its screen: ") +
                              *sessions().error()));
    waitUntil([&] { return !broker.problemReports().isEmpty(); });
    const Json report = broker.problemReports().last().json;
    EXPECT_EQ(report["session_id"], id.toStdString());
    EXPECT_TRUE(QString::fromStdString(report["message"].get<std::string>())
                    .startsWith(QStringLiteral("could not share this screen: ")));
    std::vector<std::string> keys;
    const Json context = report["context"];
    for (const auto& [key, value] : context.items())
        keys.push_back(key);
    // Only the last six keys of the context are checked, in this order; any keys before them are
    // not.
    const std::vector<std::string> tail(keys.end() - 6, keys.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"role", "peer", "via", "endpoint", "progress", "attempts"}));
    EXPECT_EQ(report["context"]["role"], "host");
}

// When the server refuses the answer, the request stays listed, the phase returns to idle, and a
// problem report names the request.
TEST_F(SessionRoadsTest, AnAcceptanceTheServerRefusesKeepsTheRequest) {
    const Json request = pendingRequest(broker.addFakeClient(QStringLiteral("viewer")));
    refuseNextAnswer();
    PhaseLog phases(sessions());
    spawn(sessions().accept(request));
    EXPECT_EQ(sessions().phase(), SessionPhase::accepting);
    ASSERT_TRUE(waitUntil([&] { return sessions().phase() != SessionPhase::accepting; }));
    // The error shown is the fixed text for this refusal, not the server's reply.
    EXPECT_EQ(sessions().error(), QStringLiteral("that request was answered"));
    EXPECT_EQ(phases.seen, (std::vector{SessionPhase::accepting, SessionPhase::idle}));
    EXPECT_EQ(sessions().hosting(), nullptr);
    // The refused acceptance leaves the pending list as it was, with the one request still in it.
    EXPECT_EQ(sessions().pending().size(), 1u);
    waitUntil([&] { return !broker.problemReports().isEmpty(); });
    const Json report = broker.problemReports().last().json;
    EXPECT_TRUE(QString::fromStdString(report["message"].get<std::string>())
                    .startsWith(QStringLiteral("the server would not let this machine share its screen: ")));
    // The report's context names the request by the same id the pending list gave.
    EXPECT_EQ(report["context"]["request"], request["id"]);
}

// While a dial is in flight, an acceptance is refused without sending an answer, and a second dial
// is refused with the same text.
TEST_F(SessionRoadsTest, AnAcceptanceIsRefusedWhileWatching) {
    const dev::FakeClient host = broker.addFakeClient(QStringLiteral("host"));
    const Json request = pendingRequest(broker.addFakeClient(QStringLiteral("viewer")));
    spawn(sessions().dial(host.address));
    ASSERT_EQ(sessions().phase(), SessionPhase::dialling);
    // The journal is cleared after the dial, so the emptiness check below concerns the acceptance
    // alone.
    broker.clearJournal();
    runAsync(sessions().accept(request));
    EXPECT_EQ(sessions().error(), QStringLiteral("this machine is already watching another screen"));
    EXPECT_TRUE(
        broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/sessions/<id>/respond")).isEmpty());
    // A second dial while one runs does nothing.
    runAsync(sessions().dial(host.address));
    EXPECT_EQ(sessions().error(), QStringLiteral("this machine is already watching another screen"));
    runAsync(sessions().leave(QStringLiteral("cancelled the request")));
    waitUntil([&] { return sessions().viewing() == nullptr; });
}

// When the core cannot be opened, an acceptance fails locally. Key and pointer input with no watch
// running reaches nothing.
TEST_F(ControllerTest, WithoutTheCoreThereIsNoScreenToShare) {
    // Declared before the controller, so the bridge it holds is destroyed after the controller
    // that uses it.
    std::unique_ptr<VeskBridge> none;
    auto controller = makeController([&]() -> VeskBridge& {
        // The factory opens a path that does not exist and keeps the result in none; the
        // controller gets that bridge.
        none = VeskBridge::open(QStringLiteral("/nonexistent/libvesk_core.so"));
        return *none;
    });
    runAsync(controller->start());
    // A request holding only an id is enough, since the acceptance stops before using anything
    // else.
    runAsync(controller->sessions().accept(Json{{"id", "s-1"}}));
    EXPECT_EQ(controller->sessions().error(), QStringLiteral("this machine has no screen to share"));
    // Input for a watch that does not exist goes nowhere.
    controller->sessions().sendKey({.keysym = 0xff0d, .down = true});
    controller->sessions().sendPointer({.x = 1, .y = 1, .buttons = 1});
    // The journal stays empty, so neither the acceptance nor the input reached the broker.
    EXPECT_TRUE(broker.journal().isEmpty());
}

} // namespace
} // namespace vesk::test

// The server link across settings saves and "Re-check": a save acts on what it changed, every call
// finishes on the link it started with, and every live link carries the registration's current token,
// so that a share or a watch that outlives a save keeps reporting to its end.
#include "async/spawn.h"
#include "controller_fixture.h"
#include "far_host.h"
#include "state/sessions.h"

#include <QFile>
#include <QLibrary>
#include <set>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// This machine's own core keeps the documents while a fake core plays its screen, so that it can share.
class CoreWithFakeScreen {
public:
    CoreWithFakeScreen() : _library(builtFile(VESK_CORE_PATH)) {
        _real.call = reinterpret_cast<decltype(&vesk_call)>(_library.resolve("vesk_call"));
        _real.free = reinterpret_cast<decltype(&vesk_free)>(_library.resolve("vesk_free"));
        EXPECT_TRUE(_real.call && _real.free) << _library.errorString().toStdString();
        current = this;
    }
    ~CoreWithFakeScreen() { current = nullptr; }

    std::unique_ptr<VeskBridge> bridge() const {
        return std::make_unique<VeskBridge>(
            VeskCoreFunctions{FakeCore::abiVersion, &call, &release, FakeCore::captureFrame});
    }

    FakeCore screen;

private:
    static char* call(const char* method, const char* params) {
        if (!std::string_view(method).starts_with("capture.")) return current->_real.call(method, params);
        char* reply = FakeCore::call(method, params);
        current->_fakeReplies.insert(reply);
        return reply;
    }
    static void release(char* reply) {
        if (current->_fakeReplies.erase(reply))
            FakeCore::release(reply);
        else
            current->_real.free(reply);
    }

    static inline CoreWithFakeScreen* current = nullptr;
    QLibrary _library;
    VeskCoreFunctions _real;
    std::set<char*> _fakeReplies;
};

QCoro::Task<> runAndMark(QCoro::Task<> task, bool& done) {
    co_await std::move(task);
    done = true;
}

int requestCount(const dev::DevBroker& broker, const char* method, const char* path) {
    return int(broker.requests(QLatin1String(method), QLatin1String(path)).size());
}

class ServerLinkTest : public ControllerTest {
protected:
    ServerLinkTest() {
        // Only the token decides here: neither end gives the other up while the clocks jump.
        sessionIntervals.hostSilence = sessionIntervals.viewerSilence = 24h;
        sessionIntervals.hostQuiet = sessionIntervals.viewerQuiet = 24h;
        // Nor does the relay end the share's pair, which carries no byte while the clocks jump.
        dev::RelayTimings relay = broker.relayTimings();
        relay.idle = 24h;
        broker.setRelayTimings(relay);
        writeSettings(kPorts);
    }

    // The test's settings with whole sections replaced.
    Json document(const Json& changes) const {
        Json settings = settingsWith(kPorts);
        for (const auto& [section, values] : changes.items())
            settings[section] = values;
        return settings;
    }

    // The same broker under another target name: a new link to the same server.
    Json sameServerAsCustom() const {
        return {{"target", "custom"}, {"host", "127.0.0.1"}, {"api_port", broker.port()}};
    }

    int reportsBy(const QString& id, const QString& role) const {
        const auto session = broker.session(id);
        return int(std::count_if(session->trafficReports.begin(), session->trafficReports.end(),
                                 [&](const dev::SessionReport& r) { return r.role == role; }));
    }

    // Seven rounds of a third of a token's life each, with a save in the second and a "Re-check" in the
    // fourth: the heartbeat renews the token each round, and the session reports once more.
    void reportAcrossSavesAndRechecks(ClientController& controller, const QString& id, const QString& role,
                                      const int& refused) {
        for (int round = 1; round <= 7; ++round) {
            SCOPED_TRACE(::testing::Message() << "round " << round);
            if (round == 2)
                ASSERT_TRUE(runAsync(controller.saveSettings(document({{"client_name", "Front desk"}}))));
            if (round == 4) runAsync(controller.selectTarget());
            clock.advance(20s);
            broker.advanceClock(20s);
            const int beats = controller.beats();
            ManualTimers::tick(controller.heartbeatTimer());
            ASSERT_TRUE(waitUntil([&] { return controller.beats() > beats || controller.error(); }));
            EXPECT_FALSE(controller.error()) << controller.error()->toStdString();
            const int reports = reportsBy(id, role);
            ASSERT_TRUE(waitUntil([&] { return reportsBy(id, role) > reports || refused > 0; }));
            ASSERT_EQ(refused, 0);
        }
    }

    // Nothing the session sent was refused and its close report was taken; the identity keeps the token
    // that the current link carries.
    void expectReportedToTheEnd(const ClientController& controller, const QString& id, const QString& role,
                                int refused) const {
        EXPECT_EQ(refused, 0);
        const auto closes = broker.session(id)->closeReports;
        EXPECT_TRUE(std::any_of(closes.begin(), closes.end(),
                                [&](const dev::SessionReport& r) { return r.role == role; }));
        EXPECT_EQ(storedToken(controller), controller.currentApi()->token().toStdString());
    }

    // The token the core keeps in the identity document.
    std::string storedToken(const ClientController& controller) const {
        QFile file(QString::fromStdString(controller.paths().value("identity_file", "")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return Json::parse(file.readAll().toStdString(), nullptr, false).value("token", "");
    }

    const Json kPorts{{"connection", {{"port_range", "0-0"}}}};
};

// Counts the refused traffic and close reports of every session.
class RefusedReports {
public:
    explicit RefusedReports(dev::DevBroker& broker) {
        _connection = QObject::connect(
            &broker, &dev::DevBroker::answered, [this](const QString&, const QString& path, int status) {
                if ((path.endsWith(QStringLiteral("/traffic")) || path.endsWith(QStringLiteral("/close"))) &&
                    status != 200)
                    ++count;
            });
    }
    ~RefusedReports() { QObject::disconnect(_connection); }
    int count = 0;

private:
    QMetaObject::Connection _connection;
};

TEST_F(ServerLinkTest, AWatchAcrossASaveAndARecheckReportsToItsEndWithShortTokens) {
    const dev::FakeClient far = broker.addFakeClient(QStringLiteral("host"));
    broker.setTokenLifetime(60s);
    auto controller = started();
    Sessions& sessions = controller->sessions();
    RefusedReports refused(broker);
    QString id;
    QObject::connect(&broker, &dev::DevBroker::sessionChanged,
                     [&](const QString& changed, const QString&) { id = changed; });

    spawn(sessions.dial(far.address));
    ASSERT_TRUE(waitUntil([&] { return !id.isEmpty() && broker.session(id)->viewer.candidateReports > 0; }));
    ASSERT_EQ(broker.respondAsHost(id, true).value("ok", false), true);
    FarHost host(broker, far, id, QStringLiteral("far desk"), sessionIntervals);
    ASSERT_TRUE(waitUntil([&] { return sessions.phase() == SessionPhase::watching; }));

    reportAcrossSavesAndRechecks(*controller, id, QStringLiteral("viewer"), refused.count);

    runAsync(sessions.leave(QStringLiteral("left the session")));
    ASSERT_TRUE(waitUntil([&] { return sessions.viewing() == nullptr && host.outcome.has_value(); }));
    EXPECT_EQ(sessions.outcome(), QStringLiteral("left the session"));
    expectReportedToTheEnd(*controller, id, QStringLiteral("viewer"), refused.count);
}

TEST_F(ServerLinkTest, AShareAcrossASaveAndARecheckReportsToItsEndWithShortTokens) {
    // Only the relay, which both ends reach on loopback, after a short wait for a direct visitor.
    sessionIntervals.directWindow = 200ms;
    dev::SessionSetup setup;
    setup.plan.order = QStringList{QStringLiteral("relay")};
    broker.setSessionDefaults(setup);
    const dev::FakeClient far = broker.addFakeClient(QStringLiteral("viewer"));
    broker.setTokenLifetime(60s);
    CoreWithFakeScreen core;
    std::unique_ptr<VeskBridge> bridge = core.bridge();
    auto controller = makeController([&]() -> VeskBridge& { return *bridge; });
    awaitFirstFetches(*controller, [&] { runAsync(controller->start()); });
    Sessions& sessions = controller->sessions();
    RefusedReports refused(broker);

    FarViewer viewer(broker, far, QString::fromStdString(controller->identity().value("address", "")),
                     sessionIntervals);
    ASSERT_TRUE(waitUntil([&] { return !broker.sessions().isEmpty(); }));
    runAsync(sessions.refresh());
    ASSERT_FALSE(sessions.pending().empty());
    const Json request = sessions.pending().front();
    const QString id = requestId(request);
    spawn(sessions.accept(request));
    ASSERT_TRUE(waitUntil([&] { return reportsBy(id, QStringLiteral("host")) > 0 || sessions.error(); }));
    ASSERT_FALSE(sessions.error()) << sessions.error()->toStdString();

    reportAcrossSavesAndRechecks(*controller, id, QStringLiteral("host"), refused.count);

    runAsync(sessions.stopSharing());
    ASSERT_TRUE(waitUntil([&] { return sessions.hosting() == nullptr && viewer.outcome.has_value(); }));
    EXPECT_EQ(sessions.outcome(), QStringLiteral("stopped by the host"));
    expectReportedToTheEnd(*controller, id, QStringLiteral("host"), refused.count);
}

TEST_F(ServerLinkTest, CallsOnTheirWayWhenASaveMovesTheLinkEndAsWithoutTheSave) {
    auto controller = started();
    Sessions& sessions = controller->sessions();
    const QString address = QString::fromStdString(controller->identity().value("address", ""));
    const dev::FakeClient viewer = broker.addFakeClient(QStringLiteral("viewer"));
    broker.requestSession(viewer.address, address);
    runAsync(sessions.refresh());
    ASSERT_EQ(sessions.pending().size(), 1u);
    const Json declined = sessions.pending().front();
    broker.requestSession(viewer.address, address);

    // The answers are held until the save has moved the link.
    for (const char* path : {"/v1/clients/heartbeat", "/v1/sessions/pending", "/v1/sessions/<id>/respond"})
        broker.script(
            dev::ScriptRule::on(QLatin1String(path)).after(500ms).doing(dev::ScriptAction::passThrough()));
    int arrived = 0;
    bool saved = false;
    QObject::connect(&broker, &dev::DevBroker::requestReceived, [&](const dev::JournalEntry& entry) {
        if (entry.path.startsWith(QStringLiteral("/v1/clients/heartbeat")) ||
            entry.path == u"/v1/sessions/pending" || entry.path.endsWith(QStringLiteral("/respond")))
            if (++arrived == 3)
                spawn(saveAndMark(*controller, document({{"server", sameServerAsCustom()}}), saved));
    });
    bool bannerShown = false;
    QObject::connect(controller.get(), &ClientController::changed,
                     [&] { bannerShown = bannerShown || controller->error() || sessions.error(); });
    const int beats = controller->beats();
    bool beaten = false, polled = false, answered = false;
    spawn(runAndMark(controller->beat(), beaten));
    spawn(runAndMark(sessions.refresh(), polled));
    spawn(runAndMark(sessions.decline(declined), answered));
    ASSERT_TRUE(waitUntil([&] { return saved && beaten && polled && answered; }));

    EXPECT_EQ(controller->currentApi()->target().name(), QStringLiteral("custom"));
    EXPECT_EQ(controller->beats(), beats + 1);
    ASSERT_EQ(sessions.pending().size(), 1u);
    EXPECT_NE(requestId(sessions.pending().front()).toStdString(), requestId(declined).toStdString());
    EXPECT_FALSE(bannerShown);
    EXPECT_FALSE(controller->error());
    EXPECT_FALSE(sessions.error());
}

TEST_F(ServerLinkTest, ASaveActsOnlyOnWhatItChanged) {
    auto controller = started();
    const std::shared_ptr<ServerApi> before = controller->currentApi();
    const PeriodicTimer* heartbeat = controller->heartbeatTimer();
    const PeriodicTimer* updates = controller->updates().timer();
    ASSERT_NE(updates, nullptr);

    // The frame rate alone: no request, the same link, the same timers.
    broker.clearJournal();
    ASSERT_TRUE(runAsync(controller->saveSettings(document({{"quality", {{"fps", 30}}}}))));
    EXPECT_TRUE(requestLines(broker).isEmpty()) << requestLines(broker).join(u' ').toStdString();
    EXPECT_EQ(controller->currentApi(), before);
    EXPECT_EQ(controller->heartbeatTimer(), heartbeat);
    EXPECT_EQ(controller->updates().timer(), updates);

    // Another check interval: a new update timer, still no request.
    ASSERT_TRUE(runAsync(controller->saveSettings(
        document({{"quality", {{"fps", 30}}}, {"advanced", {{"update_check_interval_hours", 6}}}}))));
    EXPECT_TRUE(requestLines(broker).isEmpty()) << requestLines(broker).join(u' ').toStdString();
    EXPECT_EQ(controller->currentApi(), before);
    EXPECT_EQ(controller->updates().timer()->interval(), 6h);

    // Another server target: a new link, given a token of its own at once.
    ASSERT_TRUE(runAsync(controller->saveSettings(document({{"server", sameServerAsCustom()}}))));
    EXPECT_NE(controller->currentApi(), before);
    EXPECT_EQ(controller->currentApi()->target().name(), QStringLiteral("custom"));
    EXPECT_EQ(requestCount(broker, "POST", "/v1/auth/handshake"), 1);
    EXPECT_FALSE(controller->currentApi()->token().isEmpty());
    EXPECT_EQ(storedToken(*controller), controller->currentApi()->token().toStdString());
}

TEST_F(ServerLinkTest, AHandshakeThatEndsOnALinkDroppedForAnotherServerLeavesTheIdentityAlone) {
    auto controller = started();
    const Json identity = controller->identity();
    const std::string token = storedToken(*controller);
    // Its token would expire later than the stored one.
    clock.advance(10s);
    broker.script(dev::ScriptRule::on(QStringLiteral("POST"), QStringLiteral("/v1/auth/handshake"))
                      .after(300ms)
                      .doing(dev::ScriptAction::passThrough()));
    bool saved = false, shaken = false;
    QObject::connect(&broker, &dev::DevBroker::requestReceived, [&](const dev::JournalEntry& entry) {
        // Nothing listens on port 1 of 127.0.0.9.
        if (entry.path == u"/v1/auth/handshake")
            spawn(saveAndMark(
                *controller,
                document({{"server", {{"target", "custom"}, {"host", "127.0.0.9"}, {"api_port", 1}}}}),
                saved));
    });
    spawn(runAndMark(controller->handshake(), shaken));
    ASSERT_TRUE(waitUntil([&] { return saved && shaken; }));

    EXPECT_EQ(controller->currentApi()->target().host(), QStringLiteral("127.0.0.9"));
    EXPECT_TRUE(controller->currentApi()->token().isEmpty());
    EXPECT_EQ(controller->identity()["token_expires_at"], identity["token_expires_at"]);
    EXPECT_EQ(storedToken(*controller), token);
}

} // namespace
} // namespace vesk::test

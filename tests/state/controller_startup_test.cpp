/*
 * Tests controller start-up and settings handling against the development broker and fake core
 * libraries. A core that cannot be bound, or that refuses to start, leaves a bridge-down
 * controller whose core actions do nothing and send no request. A fresh machine enrols, fetches
 * its configuration and starts its heartbeat, poll and update timers. Further cases check how
 * server targets resolve from the settings and from the broker's target configuration, how saves
 * are applied or refused, and what the diagnostic facts hold. The last cases check that disposal
 * or destruction during start-up stops timers, requests and child tools. The fixture's manual
 * timers and clock and the broker's request journal are what the assertions read.
 */
#include "async/spawn.h"
#include "controller_fixture.h"
#include "state/address.h"
#include "state/sessions.h"
#include "support/hanging_tool.h"
#include "system/inventory_platform.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#if !defined(_WIN32)
#include <cerrno>
#include <signal.h>
#endif

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ControllerTest, StartUpEndsInTheBridgeDownStateWhenTheCoreCannotBeBound) {
    struct Case {
        QString path;
        QString detail; // what the message begins with
    };
    // The three cases are a missing file, whose message is the path and ": " followed by the
    // loader's text, a fake core reporting ABI 1 where 2 is expected, and a fake core lacking the
    // vesk_free export.
    const Case cases[] = {
        {QStringLiteral("/nonexistent/libvesk_core.so"), QStringLiteral("/nonexistent/libvesk_core.so: ")},
        {builtFile(FAKE_CORE_ABI1_PATH), QStringLiteral("expected abi 2, library reports 1")},
        {builtFile(FAKE_CORE_NO_FREE_PATH),
         builtFile(FAKE_CORE_NO_FREE_PATH) + QStringLiteral(" has no export vesk_free")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        std::unique_ptr<VeskBridge> opened;
        // The binder opens the library only when the controller asks for it. The unique_ptr keeps
        // the bridge alive, so the returned reference stays valid for the whole case.
        auto controller = makeController([&]() -> VeskBridge& {
            opened = VeskBridge::open(c.path);
            return *opened;
        });
        Announcements announced(*controller);
        runAsync(controller->start());

        ASSERT_TRUE(controller->bridgeError());
        EXPECT_TRUE(controller->bridgeError()->startsWith(c.detail))
            << controller->bridgeError()->toStdString();
        // The bridge-down state is announced exactly once.
        EXPECT_EQ(announced.count(), 1);
        EXPECT_EQ(controller->bridge(), nullptr);
        EXPECT_EQ(controller->captureBridge(), nullptr);
        EXPECT_EQ(controller->abi(), 0);
        EXPECT_FALSE(controller->target());
        // No timer is live, because nothing past binding ran.
        EXPECT_EQ(timers.live(), 0);
        // The actions that need the core do nothing at all.
        EXPECT_FALSE(runAsync(controller->saveSettings(settingsWith({}))));
        EXPECT_FALSE(runAsync(controller->changeAddress(QStringLiteral("123456789"))));
        runAsync(controller->enrol(QStringLiteral("key")));
        runAsync(controller->enrolAutomatically());
        // None of these calls reached the server, as the empty journal shows.
        EXPECT_TRUE(broker.journal().isEmpty());
        // The bridge error is carried verbatim into the diagnostic facts.
        EXPECT_EQ(controller->diagnosticFacts().value("bridge_error", ""),
                  controller->bridgeError()->toStdString());
    }
}

TEST_F(ControllerTest, AFailingCoreCallAfterTheLogOpenedIsLogged) {
    // A truncated JSON document in the settings file lets the library bind but makes the core
    // refuse to start.
    const QString settingsFile = QString::fromStdString(core().paths().value("settings_file", ""));
    QFile file(settingsFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{\"server\": [");
    file.close();

    auto controller = makeController();
    runAsync(controller->start());
    ASSERT_TRUE(controller->bridgeError());
    EXPECT_TRUE(controller->bridgeError()->startsWith(settingsFile + u':'))
        << controller->bridgeError()->toStdString();
    // Unlike the unbindable cases, the bridge exists and reports ABI 2; only the capture bridge
    // and the target are missing.
    EXPECT_EQ(controller->abi(), 2);
    EXPECT_NE(controller->bridge(), nullptr);
    EXPECT_EQ(controller->captureBridge(), nullptr);
    EXPECT_FALSE(controller->target());
    const QString log = logText(*controller);
    // The log was opened before the refusal, so both the start line and the ERROR line carrying
    // the bridge error are written.
    EXPECT_TRUE(log.contains(QStringLiteral(" INFO Vesk Duvodaz 0.1.8 started on ") +
                             QLatin1String(system::kOsFamily) + u' '))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" ERROR the native library refused to start: ") +
                             *controller->bridgeError()))
        << log.toStdString();
    EXPECT_TRUE(broker.journal().isEmpty());
}

TEST_F(ControllerTest, AFreshMachineEnrolsAtStartUpAndStartsItsTimers) {
    auto controller = started();

    EXPECT_FALSE(controller->bridgeError());
    EXPECT_EQ(controller->abi(), 2);
    EXPECT_EQ(controller->link(), LinkStatus::reachable);
    EXPECT_EQ(controller->target(),
              ServerTarget(QStringLiteral("development"), QStringLiteral("127.0.0.1"), broker.port()));
    EXPECT_EQ(controller->policy(), broker.policy());
    ASSERT_TRUE(controller->enrolled());
    const QString address = QString::fromStdString(controller->identity().value("address", ""));
    EXPECT_EQ(controller->notice(), QStringLiteral("Enrolled as ") + formatAddress(address));
    EXPECT_FALSE(controller->error());
    EXPECT_FALSE(controller->busy());
    // The manual clock starts in milliseconds, so the token expires one hour, 3600 seconds, after
    // the clock's start in seconds.
    EXPECT_EQ(controller->identity().value("token_expires_at", 0), ManualClock::kStart / 1000 + 3600);
    EXPECT_EQ(controller->api()->token().isEmpty(), false);
    ASSERT_NE(controller->heartbeatTimer(), nullptr);
    EXPECT_EQ(controller->heartbeatTimer()->interval(), 15s);
    ASSERT_NE(controller->sessions().poll(), nullptr);
    EXPECT_EQ(controller->sessions().poll()->interval(), 5s);
    EXPECT_TRUE(controller->machine()->hardware.contains("seat"));
    EXPECT_EQ(controller->machine()->hardware["seat"], controller->seat());

    // The first poll and the recent peers are fetched without waiting for them.
    EXPECT_EQ(requestLines(broker),
              (QStringList{"GET /v1/config", "GET /v1/ping", "POST /v1/auth/register",
                           "GET /v1/updates/check", "GET /v1/sessions/pending", "GET /v1/sessions/history"}));
    ASSERT_NE(controller->updates().timer(), nullptr);
    EXPECT_EQ(controller->updates().timer()->interval(), std::chrono::hours(12));

    const Json profile =
        broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/auth/register")).first().json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : profile.items())
        keys.push_back(key);
    // The exact key order of the registration profile is compared, so any reordering fails the
    // test.
    EXPECT_EQ(keys, (std::vector<std::string>{"install_uuid", "name", "hostname", "client_role", "os_family",
                                              "os_version", "arch", "package_format", "agent_version",
                                              "protocol_version", "listening_port", "encryption",
                                              "security_type", "default_color_depth", "default_quality",
                                              "private_ips", "hardware", "displays", "enrollment_key"}));
    EXPECT_EQ(profile["name"], "desk-01");
    EXPECT_EQ(profile["listening_port"], 5900);
    EXPECT_EQ(profile["displays"][0]["connector"], "HDMI-1");
    // No key was supplied, so the profile carries an empty enrolment key.
    EXPECT_EQ(profile["enrollment_key"], "");

    const QString log = logText(*controller);
    EXPECT_TRUE(log.contains(QStringLiteral(" INFO enrol: Enrolled as ") + formatAddress(address)));
    // The seat as the core answered it, keys in its order, texts without quotes. The Linux tests run
    // without a display; under wine the desktop can be captured.
#if defined(_WIN32)
    const QString seat =
        QStringLiteral(" INFO this machine can share its screen: {backend: win32, can_inject: ");
#else
    const QString seat =
        QStringLiteral(" WARNING this machine cannot share its screen: {backend: x11, can_inject: ");
#endif
    EXPECT_TRUE(log.contains(seat)) << log.toStdString();
}

TEST_F(ControllerTest, AnUnreachableServerLeavesAFreshMachineUnenrolled) {
    const quint16 port = broker.port();
    // With the broker closed, every request fails at once.
    broker.close();
    auto controller = started();
    EXPECT_EQ(controller->link(), LinkStatus::unreachable);
    ASSERT_TRUE(controller->error());
    EXPECT_TRUE(controller->error()->startsWith(QStringLiteral("0 unreachable: ")))
        << controller->error()->toStdString();
    // The error ends with the target's label, its host and the broker's former port.
    EXPECT_TRUE(controller->error()->endsWith(QStringLiteral("(development (127.0.0.1:%1))").arg(port)));
    EXPECT_FALSE(controller->enrolled());
    EXPECT_EQ(controller->heartbeatTimer(), nullptr);
    EXPECT_FALSE(controller->busy());
}

TEST_F(ControllerTest, TargetsResolveFromTheSettingsAndTheLastConfiguration) {
    auto controller = makeController();
    // Before the first selection the client falls back to the production server, and the reporter sees none.
    EXPECT_EQ(controller->currentApi().get(), nullptr);
    EXPECT_EQ(controller->api()->target(),
              ServerTarget(QStringLiteral("production"), QStringLiteral(VESK_TEST_PRODUCTION_HOST), 5199));
    const int port = broker.port();
    // The broker's configuration points production at itself, so a production selection made after
    // start() lands on the broker.
    broker.setConfigPart("targets", Json{{"production", {{"host", "127.0.0.1"}, {"api_port", port}}}});
    runAsync(controller->start());

    // Nothing listens on ports 1 and 2 of these loopback addresses, so those selections fail at once.
    struct Case {
        Json server;
        ServerTarget target;
    };
    // The host is trimmed, an empty host stays empty, and production ignores the settings'
    // api_port in favour of the configured host and port.
    const Case cases[] = {
        {{{"target", "custom"}, {"host", "  127.0.0.9 "}, {"api_port", 1}},
         {QStringLiteral("custom"), QStringLiteral("127.0.0.9"), 1}},
        {{{"target", "custom"}, {"host", ""}, {"api_port", 2}}, {QStringLiteral("custom"), QString(), 2}},
        {{{"target", "production"}, {"api_port", 2}},
         {QStringLiteral("production"), QStringLiteral("127.0.0.1"), port}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.dump());
        ASSERT_TRUE(runAsync(controller->saveSettings(settingsWith({{"server", c.server}}))));
        EXPECT_EQ(controller->target(), c.target);
        EXPECT_EQ(controller->api()->target(), c.target);
        // Only a selection landing on the broker's address and port can be reachable and free of
        // errors.
        const bool atBroker = c.target.host() == u"127.0.0.1" && c.target.apiPort() == port;
        EXPECT_EQ(controller->link(), atBroker ? LinkStatus::reachable : LinkStatus::unreachable);
        EXPECT_EQ(controller->error().has_value(), !atBroker);
        // Back to the broker, so that the next case's selection reads its configuration.
        ASSERT_TRUE(runAsync(controller->saveSettings(settingsWith({}))));
    }
}

TEST_F(ControllerTest, TargetNamesOfAHandEditedFileResolveThroughTheConfiguration) {
    const int port = broker.port();
    // Staging has both fields, bare has only a host, hostless has only a port, and elsewhere is
    // not configured at all.
    broker.setConfigPart("targets", Json{{"staging", {{"host", "127.0.0.2"}, {"api_port", 1}}},
                                         {"bare", {{"host", "127.0.0.3"}}},
                                         {"hostless", {{"api_port", 1}}}});
    struct Case {
        const char* name;
        ServerTarget target;
    };
    // An entry without a port takes the broker's port. An entry without a host falls back wholly
    // to the development server, so its api_port of 1 is not used.
    const Case cases[] = {
        {"staging", {QStringLiteral("staging"), QStringLiteral("127.0.0.2"), 1}},
        {"bare", {QStringLiteral("bare"), QStringLiteral("127.0.0.3"), port}},
        {"hostless", {QStringLiteral("hostless"), QStringLiteral("127.0.0.1"), port}},
        {"elsewhere", {QStringLiteral("elsewhere"), QStringLiteral("127.0.0.1"), port}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The core stores no such name, but it loads one from a file edited by hand.
        QFile file(QString::fromStdString(core().paths().value("settings_file", "")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(settingsWith({{"server", {{"target", c.name}}}}).dump()));
        file.close();
        auto controller = makeController();
        runAsync(controller->start());
        // The first selection of a run knows no targets: any name but production means the development
        // server.
        EXPECT_EQ(controller->target(),
                  ServerTarget(QString::fromLatin1(c.name), QStringLiteral("127.0.0.1"), port));
        // A second selection runs after the configuration has been read, so the names now resolve
        // through it.
        runAsync(controller->selectTarget());
        EXPECT_EQ(controller->target(), c.target);
    }
}

TEST_F(ControllerTest, ListeningPortAndDesktopNameFollowTheSettings) {
    auto controller = started();
    struct Case {
        Json range;
        int port;
    };
    // The port is the range's first number with spaces ignored. An unparsable range falls back to
    // 5900, and a single number is taken as it is.
    const Case cases[] = {{"6000-6100", 6000}, {" 6001 -6100", 6001}, {"x-6100", 5900}, {"7000", 7000}};
    for (const Case& c : cases) {
        ASSERT_TRUE(
            runAsync(controller->saveSettings(settingsWith({{"connection", {{"port_range", c.range}}}}))))
            << c.range.dump() << ": " << controller->error().value_or(QString()).toStdString();
        EXPECT_EQ(controller->listeningPort(), c.port) << c.range.dump();
    }
    // The desktop name is the hostname until client_name is set.
    EXPECT_EQ(controller->desktopName(), QStringLiteral("desk-01"));
    ASSERT_TRUE(runAsync(controller->saveSettings(settingsWith({{"client_name", "Front desk"}}))));
    EXPECT_EQ(controller->desktopName(), QStringLiteral("Front desk"));
}

TEST_F(ControllerTest, SavingSettingsAppliesTheStoredDocumentOrKeepsTheRefusal) {
    auto controller = started();
    const int revision = controller->settingsRevision();
    // Held, so that a new client cannot take the old one's address.
    const std::shared_ptr<ServerApi> before = controller->currentApi();

    // The core refuses an unknown preset. The revision, the link and the busy flag stay as they
    // were, and the refusal text becomes the error.
    EXPECT_FALSE(runAsync(controller->saveSettings(settingsWith({{"quality", {{"preset", "shiny"}}}}))));
    EXPECT_EQ(controller->settingsRevision(), revision);
    ASSERT_TRUE(controller->error());
    EXPECT_TRUE(controller->error()->startsWith(QStringLiteral("quality.preset must be one of ")))
        << controller->error()->toStdString();
    EXPECT_EQ(controller->currentApi(), before);
    EXPECT_FALSE(controller->busy());

    EXPECT_TRUE(runAsync(controller->saveSettings(settingsWith({{"client_name", "Front desk"}}))));
    // Each accepted save raises the revision by exactly one.
    EXPECT_EQ(controller->settingsRevision(), revision + 1);
    EXPECT_FALSE(controller->error());
    EXPECT_EQ(controller->settings().value("client_name", ""), "Front desk");
    // The core answers the whole normalised document.
    EXPECT_TRUE(controller->settings().contains("advanced"));
    // The machine's name leaves the server link as it was.
    EXPECT_EQ(controller->currentApi(), before);
}

TEST_F(ControllerTest, CopiesAndFactsAreMadeFromTheFields) {
    const Json map{{"a", {{"b", {{"c", 1}}}}}, {"list", {1, 2}}};
    EXPECT_EQ(ClientController::deepCopy(map), map);

    auto controller = started();
    // withValue() returns a changed copy of the settings and leaves the controller's own settings
    // untouched.
    const Json stored = controller->withValue(QStringLiteral("0.2.0"));
    EXPECT_EQ(stored["advanced"]["last_version"], "0.2.0");
    EXPECT_EQ(controller->settings()["advanced"]["last_version"], "");
    Json expected = controller->settings();
    expected["advanced"]["last_version"] = "0.2.0";
    EXPECT_EQ(stored, expected);

    const Json facts = controller->diagnosticFacts();
    std::vector<std::string> keys;
    for (const auto& [key, value] : facts.items())
        keys.push_back(key);
    // The facts' keys are compared in order, with the link and enrolment state as the start-up
    // left them.
    EXPECT_EQ(keys, (std::vector<std::string>{"platform", "os_family", "os_version", "arch", "package_format",
                                              "hostname", "client_name", "client_version", "protocol_version",
                                              "install_uuid", "address", "enrolled", "server", "link",
                                              "listening_port", "private_ips", "hardware", "seat"}));
    EXPECT_EQ(facts["link"], "reachable");
    EXPECT_EQ(facts["enrolled"], true);
    EXPECT_EQ(facts["hostname"], "desk-01");
    EXPECT_EQ(facts["private_ips"], Json::array({"192.168.1.20"}));
    // No credential of any kind goes into the facts.
    const std::string text = facts.dump();
    const std::string secret = core().call("identity.secret").value("secret", "");
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(text.find(controller->api()->token().toStdString()), std::string::npos);
}

TEST_F(ControllerTest, DisposalCancelsTheTimersAndDropsTheListeners) {
    auto controller = started();
    // After started(), three timers are live.
    ASSERT_EQ(timers.live(), 3); // heartbeat, update check and poll
    Announcements announced(*controller);
    controller->dispose();
    EXPECT_EQ(timers.live(), 0);
    // Disposal releases the current server client.
    EXPECT_EQ(controller->currentApi().get(), nullptr);
    runAsync(controller->probeSystem());
    // A probe after disposal reaches no listener, since they were dropped.
    EXPECT_EQ(announced.count(), 0);
}

TEST_F(ControllerTest, AControllerDestroyedMidwayEndsItsActionsQuietly) {
    // The broker holds its answer to /v1/config for 300 ms, so the controller can be destroyed
    // while start-up waits on it.
    broker.script(dev::ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/v1/config"))
                      .after(300ms)
                      .doing(dev::ScriptAction::passThrough()));
    auto controller = makeController();
    spawn(controller->start());
    waitUntil([&] { return !broker.journal().isEmpty(); });
    controller.reset();
    // The coroutine is given turns to resume after the controller is gone.
    runTurns(2);
    waitUntil(
        [&] { return broker.requests(QStringLiteral("GET"), QStringLiteral("/v1/config")).size() == 1; });
    QEventLoop loop;
    // Waiting 400 ms, past the 300 ms delay, shows that no request follows the late configuration
    // answer.
    QTimer::singleShot(400ms, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(requestLines(broker), QStringList{"GET /v1/config"});
}

#if !defined(_WIN32)
// spawn() gives no result, so this wrapper sets the flag once the wrapped start-up has finished.
QCoro::Task<> noteEnd(QCoro::Task<> task, bool* ended) {
    co_await task;
    *ended = true;
}

// A tool that never answers holds start-up at the inventory; a close then must not leave the tool's
// process, nor start-up waiting on it, behind.
TEST_F(ControllerTest, ADisposalWhileStartUpWaitsOnAToolEndsTheToolAndStartUp) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    ControllerSetup setup = testSetup();
    // Every inventory tool becomes a shell that writes its pid to the file and never answers. It
    // has a one-hour timeout and the controller's stop signal.
    setup.collectInventory = [pidFile](OneShot stop) {
        return collectMachineInfo([pidFile, stop](QString, QStringList) {
            return runTool(QStringLiteral("sh"), hangingShell(pidFile), std::chrono::hours(1), stop);
        });
    };
    auto controller = std::make_unique<ClientController>(binderOr({}), setup);
    bool ended = false;
    spawn(noteEnd(controller->start(), &ended));
    // A pid in the file shows that start-up is now blocked on the tool.
    ASSERT_TRUE(waitUntil([&] { return pidIn(pidFile) > 0; }));

    controller->dispose();
    // Disposal must let start-up finish instead of waiting out the hour.
    EXPECT_TRUE(waitUntil([&] { return ended; }));
    // Signal 0 only probes whether the process exists, and ESRCH means no such process remains.
    EXPECT_NE(::kill(pid_t(pidIn(pidFile)), 0), 0) << "the tool is still running";
    EXPECT_EQ(errno, ESRCH);
}
#endif

} // namespace
} // namespace vesk::test

/*
 * Implements the fixture shared by the controller tests. It provides helpers that spin the Qt
 * event loop, read the development broker's journal, record session phases and read the client
 * log. It also provides the ControllerTest methods that build controllers on the real core. The
 * constructor clears the environment key, starts the broker listening, opens one core bridge and
 * writes base settings before any controller exists. makeController then pairs a binder with
 * testSetup, and started runs start() and waits in awaitFirstFetches until the background session
 * fetches have settled.
 */
#include "controller_fixture.h"

#include "state/sessions.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace vesk::test {

using namespace std::chrono_literals;

// runUntil does the spinning; this only adds a non-fatal failure, so the caller decides whether to
// carry on.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    if (runUntil(condition, deadline)) return true;
    ADD_FAILURE() << "the condition did not hold within " << deadline.count() << " ms";
    return false;
}

QStringList requestLines(const dev::DevBroker& broker, const QString& prefix) {
    QStringList lines;
    for (const dev::JournalEntry& entry : broker.journal())
        if (entry.path.startsWith(prefix)) lines << entry.method + u' ' + entry.path;
    return lines;
}

PhaseLog::PhaseLog(Sessions& sessions) {
    // The lambda captures this and the session list by reference, so the log must not outlive the
    // list; the destructor disconnects it.
    _connection = QObject::connect(&sessions, &Sessions::changed, [this, &sessions] {
        // A phase is added only when it differs from the last one seen, so announced phases A, A,
        // B, A are logged as A, B, A.
        if (seen.empty() || seen.back() != sessions.phase()) seen.push_back(sessions.phase());
    });
}

MachineInfo cannedMachine() {
    MachineInfo machine;
    machine.hostname = QStringLiteral("desk-01");
    machine.osFamily = QStringLiteral("linux");
    machine.osVersion = QStringLiteral("Test OS 1");
    machine.arch = QStringLiteral("x86_64");
    machine.packageFormat = QStringLiteral("deb");
    machine.privateIps = QStringList{QStringLiteral("192.168.1.20")};
    machine.hardware = Json{{"cores", 4}};
    DisplayInfo display;
    display.label = QStringLiteral("Screen 1");
    display.connector = QStringLiteral("HDMI-1");
    display.width = 1920;
    display.height = 1080;
    display.primary = true;
    machine.displays = {display};
    return machine;
}

QCoro::Task<> saveAndMark(ClientController& controller, Json settings, bool& saved) {
    co_await controller.saveSettings(std::move(settings));
    // This is set only after the save has completed, so a test can wait on it with waitUntil.
    saved = true;
}

QString logText(const ClientController& controller) {
    // An empty log_dir makes QDir look in the current directory, and a file that cannot be opened
    // reads as an empty text.
    QFile file(QDir(QString::fromStdString(controller.paths().value("log_dir", "")))
                   .filePath(QStringLiteral("client.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

namespace {

// The OneShot argument is ignored; every collection yields the same canned machine.
QCoro::Task<MachineInfo> cannedInventory(OneShot) {
    co_return cannedMachine();
}

} // namespace

ControllerTest::ControllerTest() {
    ensureApp();
    EXPECT_TRUE(home.isValid());
    // This keeps an enrolment key from the environment of whoever runs the tests away from every
    // controller; tests that want a key set it themselves.
    qunsetenv("VESK_ENROLLMENT_KEY");
    // Listening first gives the broker its port, which settingsWith writes into every settings
    // document.
    EXPECT_TRUE(broker.listen()) << broker.errorString().toStdString();
    _core = VeskBridge::open(builtFile(VESK_CORE_PATH));
    // Even with no changes, the server section is written, so each test starts pointed at the
    // broker.
    writeSettings(Json::object());
}

ControllerTest::~ControllerTest() = default;

Json ControllerTest::settingsWith(const Json& changes) const {
    Json settings{{"server", {{"target", "development"}, {"api_port", broker.port()}}}};
    for (const auto& [section, values] : changes.items()) {
        // An object is merged key by key into a section that already exists. For example,
        // {"server": {"target": "custom"}} keeps api_port. Any other value, or a new section, is
        // set whole.
        if (values.is_object() && settings.contains(section)) {
            for (const auto& [key, value] : values.items())
                settings[section][key] = value;
        } else {
            settings[section] = values;
        }
    }
    return settings;
}

void ControllerTest::writeSettings(const Json& changes) {
    _core->call("config.save", Json{{"settings", settingsWith(changes)}});
}

BridgeBinder ControllerTest::binderOr(BridgeBinder binder) {
    // A given binder is used as it is. Otherwise each bind opens a fresh bridge on the real core,
    // kept in a std::list so the returned reference stays valid.
    if (binder) return binder;
    return [this]() -> VeskBridge& {
        bridges.push_back(VeskBridge::open(builtFile(VESK_CORE_PATH)));
        return *bridges.back();
    };
}

ControllerSetup ControllerTest::testSetup() {
    ControllerSetup setup;
    setup.clock = &clock;
    // The broker answers every request: the time-outs only bound a hang.
    setup.apiTimeouts = ApiTimeouts{kEventDeadline, kEventDeadline, kEventDeadline};
    // Timers come from ManualTimers, so nothing ticks unless a test calls ManualTimers::tick.
    setup.startTimer = timers.starter();
    setup.collectInventory = cannedInventory;
    setup.sessionIntervals = sessionIntervals;
    return setup;
}

std::unique_ptr<ClientController> ControllerTest::makeController(BridgeBinder binder) {
    return std::make_unique<ClientController>(binderOr(std::move(binder)), testSetup());
}

void ControllerTest::awaitFirstFetches(ClientController& controller, const std::function<void()>& start) {
    QStringList answered;
    bool recentSent = false, recentTaken = false;
    // Every answered path is recorded. The status matters only for the history fetch, whose
    // success means an announcement follows that the wait must include.
    const auto connection = QObject::connect(&broker, &dev::DevBroker::answered,
                                             [&](const QString&, const QString& path, int status) {
                                                 answered << path;
                                                 if (path == u"/v1/sessions/history")
                                                     recentSent = status == 200;
                                             });
    // The session list takes the recent peers in with an announcement, which must not reach the test's
    // own counts; at start-up it announces nothing else, since the set of requests stays empty.
    const auto taken = QObject::connect(&controller.sessions(), &Sessions::changed, [&] {
        if (recentSent) recentTaken = true;
    });
    start();
    // The expected paths are worked out after start, from the state start left behind. Not
    // enrolled waits for nothing, enrolled waits for history, and a reachable link adds the
    // pending list.
    QStringList expected;
    if (controller.enrolled()) expected << QStringLiteral("/v1/sessions/history");
    if (controller.enrolled() && controller.link() == LinkStatus::reachable)
        expected << QStringLiteral("/v1/sessions/pending");
    // This returns once every expected path is answered and, if history came back 200, a change
    // was announced after it. A timeout is recorded as a failure, not thrown.
    waitUntil([&] {
        return std::all_of(expected.begin(), expected.end(),
                           [&](const QString& p) { return answered.contains(p); }) &&
               (!recentSent || recentTaken);
    });
    // Both connections capture locals by reference, so they are dropped before the function
    // returns.
    QObject::disconnect(connection);
    QObject::disconnect(taken);
}

void ControllerTest::refuseNextAnswer() {
    // Session responses are met with a 409 carrying already_answered instead of being accepted.
    broker.script(dev::ScriptRule::on(QStringLiteral("POST"), QStringLiteral("/v1/sessions/<id>/respond"))
                      .doing(dev::ScriptAction::json(409, Json{{"ok", false},
                                                               {"error", "already_answered"},
                                                               {"message", "that request was answered"}})));
}

std::unique_ptr<ClientController> ControllerTest::started() {
    std::unique_ptr<ClientController> controller = makeController();
    // start() runs only inside the callback, after awaitFirstFetches has hooked its signals, so no
    // early answer is missed.
    awaitFirstFetches(*controller, [&] { runAsync(controller->start()); });
    return controller;
}

} // namespace vesk::test

#include "stage.h"

#include "state/client_controller.h"
#include "state/sessions.h"
#include "system/machine_info.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vesk::shots {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// The machine the pictures show, the same on every computer that makes them.
QCoro::Task<MachineInfo> pictureMachine(OneShot) {
    MachineInfo machine;
    machine.hostname = QStringLiteral("front-office");
    machine.osFamily = QStringLiteral("linux");
    machine.osVersion = QStringLiteral("Debian GNU/Linux 12");
    machine.arch = QStringLiteral("x86_64");
    machine.packageFormat = QStringLiteral("deb");
    machine.privateIps = QStringList{QStringLiteral("192.168.1.20")};
    machine.hardware = Json{{"cpu", "8 cores"}, {"memory_mb", 16384}};
    DisplayInfo display;
    display.label = QStringLiteral("Screen 1");
    display.connector = QStringLiteral("HDMI-1");
    display.width = 1920;
    display.height = 1080;
    display.refreshRate = 60;
    display.primary = true;
    machine.displays = {display};
    co_return machine;
}

theme::Mode& scheme() {
    static theme::Mode mode = theme::Mode::light;
    return mode;
}

} // namespace

void useScheme(theme::Mode mode) {
    scheme() = mode;
}

QString corePath() {
    const QString named = qEnvironmentVariable("VESK_CORE_LIB");
    return named.isEmpty() ? QStringLiteral(VESK_CORE_PATH) : named;
}

Stage::Stage(const Json& settings) {
    if (!_home.isValid()) throw std::runtime_error("no temporary folder for the core's documents");
    // The core reads these at every call: this stage's documents stay in its own home.
    qputenv("XDG_DATA_HOME", _home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", _home.filePath(QStringLiteral("config")).toUtf8());
    qunsetenv("VESK_ENROLLMENT_KEY");
    if (!_broker.listen())
        throw std::runtime_error("the broker cannot listen: " + _broker.errorString().toStdString());
    Json document = settings;
    document["server"] = Json{{"target", "development"}, {"api_port", _broker.port()}};
    _bridges.push_back(VeskBridge::open(corePath()));
    _bridges.back()->call("config.save", Json{{"settings", document}});
}

Stage::~Stage() {
    // The root view first: it disposes the controller while the broker and the core still answer.
    _app.reset();
    settle(50);
}

VeskApp& Stage::start(const QString& core) {
    BridgeBinder binder = [this, core]() -> VeskBridge& {
        _bridges.push_back(VeskBridge::open(core));
        return *_bridges.back();
    };
    ControllerSetup setup;
    setup.collectInventory = pictureMachine;
    // A traffic report every second, so that the session bar has its figures soon.
    setup.sessionIntervals.beat = 1000ms;
    setup.sessionIntervals.poll = 200ms;
    QStringList answered;
    const auto connection =
        QObject::connect(&_broker, &dev::DevBroker::answered,
                         [&answered](const QString&, const QString& path, int) { answered << path; });
    _app = std::make_unique<VeskApp>(std::move(binder), std::move(setup));
    // The root view follows the system's preference; the pictures show the scheme asked for.
    theme::apply(*qApp, scheme());
    _app->resize(1280, 720);
    _app->show();
    ClientController& controller = _app->controller();
    waitFor([&] { return controller.sessions().poll() != nullptr || controller.bridgeError().has_value(); });
    QStringList expected;
    if (controller.enrolled()) expected << QStringLiteral("/v1/sessions/history");
    if (controller.enrolled() && controller.link() == LinkStatus::reachable)
        expected << QStringLiteral("/v1/sessions/pending");
    waitFor([&] {
        return std::all_of(expected.begin(), expected.end(),
                           [&](const QString& p) { return answered.contains(p); });
    });
    QObject::disconnect(connection);
    settle();
    return *_app;
}

bool Stage::waitFor(const std::function<bool()>& done, int deadlineMs) {
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void Stage::settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool Stage::save(const QString& file) {
    settle();
    return _app->grab().save(file, "PNG", 0); // the smallest file: the pictures go into the repository
}

} // namespace vesk::shots

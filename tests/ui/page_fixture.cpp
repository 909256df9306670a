#include "page_fixture.h"

#include "ui/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace vesk::test {

using namespace std::chrono_literals;

namespace {

// A timer that never ticks: the pages' tests drive no heartbeat, update check or poll.
class StillTimer final : public PeriodicTimer {
public:
    explicit StillTimer(std::chrono::milliseconds interval) : _interval(interval) {}
    std::chrono::milliseconds interval() const override { return _interval; }

private:
    std::chrono::milliseconds _interval;
};

QCoro::Task<MachineInfo> cannedInventory() {
    MachineInfo machine;
    machine.hostname = QStringLiteral("desk-01");
    machine.osFamily = QStringLiteral("linux");
    machine.osVersion = QStringLiteral("Test OS 1");
    machine.arch = QStringLiteral("x86_64");
    co_return machine;
}

} // namespace

PageTest::PageTest() {
    EXPECT_TRUE(home.isValid());
    // The core keeps its documents under this home, never the real one of whoever runs the tests.
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qunsetenv("VESK_ENROLLMENT_KEY");
    EXPECT_TRUE(broker.listen()) << broker.errorString().toStdString();
    _core = VeskBridge::open(QStringLiteral(VESK_CORE_PATH));
    writeSettings();
}

PageTest::~PageTest() {
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}

void PageTest::writeSettings(const Json& changes) {
    Json settings{{"server", {{"target", "development"}, {"api_port", broker.port()}}}};
    for (const auto& [section, values] : changes.items()) {
        if (values.is_object() && settings.contains(section))
            settings[section].update(values);
        else
            settings[section] = values;
    }
    _core->call("config.save", Json{{"settings", settings}});
}

std::unique_ptr<ClientController> PageTest::makeController(BridgeBinder binder) {
    if (!binder) {
        binder = [this]() -> VeskBridge& {
            _bridges.push_back(VeskBridge::open(QStringLiteral(VESK_CORE_PATH)));
            return *_bridges.back();
        };
    }
    ControllerSetup setup;
    setup.clock = &clock;
    setup.apiTimeouts = ApiTimeouts{2000ms, 2000ms, 2000ms};
    setup.startTimer = [](std::chrono::milliseconds interval, std::function<void()>) {
        return std::unique_ptr<PeriodicTimer>(new StillTimer(interval));
    };
    setup.collectInventory = cannedInventory;
    return std::make_unique<ClientController>(std::move(binder), std::move(setup));
}

std::unique_ptr<ClientController> PageTest::started() {
    auto controller = makeController();
    runAsync(controller->start());
    // The session list's first fetches run without being awaited: let their answers arrive.
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    return controller;
}

void saveScreenshot(QWidget& widget, const QString& name) {
    const QByteArray folder = qgetenv("VESK_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(folder));
    // Pictures are for people: in the window's own look.
    static const bool themed = [] {
        theme::apply(*qApp, qEnvironmentVariable("VESK_SCREENSHOT_MODE") == u"dark" ? theme::Mode::dark
                                                                                    : theme::Mode::light);
        return true;
    }();
    Q_UNUSED(themed);
    // Let the layouts catch up with the look before the picture is taken.
    runTurns(3);
    widget.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name + QStringLiteral(".png")));
}

} // namespace vesk::test

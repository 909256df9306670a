// The client from start-up to shutdown against the development broker, on real timers whose intervals
// are cut a hundredfold, the real inventory and the real core.
#include "async/spawn.h"
#include "controller_fixture.h"
#include "state/sessions.h"

#include <QEventLoop>
#include <QTimer>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

class ShortTimer final : public PeriodicTimer {
public:
    ShortTimer(std::chrono::milliseconds interval, std::function<void()> tick) : _interval(interval) {
        QObject::connect(&_timer, &QTimer::timeout, &_timer, std::move(tick));
        _timer.start(std::max(interval / 100, std::chrono::milliseconds(1)));
    }
    std::chrono::milliseconds interval() const override { return _interval; }

private:
    std::chrono::milliseconds _interval;
    QTimer _timer;
};

TEST_F(ControllerTest, RunsHeadlessFromStartUpToShutdown) {
    ControllerSetup setup;
    setup.startTimer = [](std::chrono::milliseconds interval, std::function<void()> tick) {
        return std::unique_ptr<PeriodicTimer>(std::make_unique<ShortTimer>(interval, std::move(tick)));
    };
    auto controller = std::make_unique<ClientController>(
        [this]() -> VeskBridge& {
            bridges.push_back(VeskBridge::open(builtFile(VESK_CORE_PATH)));
            return *bridges.back();
        },
        std::move(setup));
    spawn(controller->start());

    // Enrolled, beating every 150 ms and polling every 50 ms.
    ASSERT_TRUE(waitUntil([&] { return controller->beats() >= 2; }));
    EXPECT_TRUE(controller->enrolled());
    EXPECT_EQ(controller->link(), LinkStatus::reachable);
    EXPECT_TRUE(controller->machine());
    EXPECT_FALSE(controller->error());

    // A request reaches the pending list through the poll alone.
    const dev::FakeClient viewer = broker.addFakeClient(QStringLiteral("viewer"));
    const QString address = QString::fromStdString(controller->identity().value("address", ""));
    ASSERT_EQ(broker.requestSession(viewer.address, address).value("ok", false), true);
    EXPECT_TRUE(waitUntil([&] { return controller->sessions().pending().size() == 1; }));

    // Shutdown: nothing more goes out once the controller is disposed and its last calls have ended.
    controller->dispose();
    QEventLoop settle;
    QTimer::singleShot(200ms, &settle, &QEventLoop::quit);
    settle.exec();
    const auto sent = broker.journal().size();
    QEventLoop quiet;
    QTimer::singleShot(400ms, &quiet, &QEventLoop::quit);
    quiet.exec();
    EXPECT_EQ(broker.journal().size(), sent);
    controller.reset();
}

} // namespace
} // namespace vesk::test

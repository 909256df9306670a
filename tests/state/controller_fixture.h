// What the controller's tests share: a temporary home for the real core's documents, the development
// broker in process, a clock and timers the test moves by hand, and a canned machine inventory.
#pragma once

#include "native/vesk_bridge.h"
#include "state/client_controller.h"
#include "state/periodic_timer.h"
#include "state/sessions.h"
#include "support/async_test.h"
#include "support/built_file.h"
#include "support/manual_clock.h"
#include "support/qt_print.h"
#include "support/user_folders.h"

#include <QStringList>
#include <QTemporaryDir>
#include <dev_broker.h>
#include <functional>
#include <gtest/gtest.h>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>

namespace vesk::test {

using Json = nlohmann::ordered_json;

// Timers that tick only when the test says so.
class ManualTimers {
public:
    class Timer final : public PeriodicTimer {
    public:
        Timer(ManualTimers* owner, std::chrono::milliseconds interval, std::function<void()> tick)
            : _owner(owner), _interval(interval), _tick(std::move(tick)) {}
        ~Timer() override { _owner->_live.remove(this); }
        std::chrono::milliseconds interval() const override { return _interval; }
        void tick() const { _tick(); }

    private:
        ManualTimers* _owner;
        std::chrono::milliseconds _interval;
        std::function<void()> _tick;
    };

    TimerStarter starter() {
        return [this](std::chrono::milliseconds interval, std::function<void()> tick) {
            auto timer = std::make_unique<Timer>(this, interval, std::move(tick));
            _live.push_back(timer.get());
            return std::unique_ptr<PeriodicTimer>(std::move(timer));
        };
    }
    int live() const { return int(_live.size()); }

    // Ticks a timer the controller holds.
    static void tick(const PeriodicTimer* timer) {
        ASSERT_NE(timer, nullptr) << "no timer runs";
        static_cast<const Timer*>(timer)->tick();
    }

private:
    std::list<Timer*> _live;
};

// Spins the event loop until the condition holds; fails the test after the deadline.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kEventDeadline);

// The paths of the broker's journal, in order ("POST /v1/auth/register", ...), those under prefix only.
QStringList requestLines(const dev::DevBroker& broker, const QString& prefix = QStringLiteral("/v1/"));

// Counts the announcements of a controller or session list.
class Announcements {
public:
    template <typename Sender> explicit Announcements(Sender& sender) {
        _connection = QObject::connect(&sender, &Sender::changed, [this] { ++_count; });
    }
    ~Announcements() { QObject::disconnect(_connection); }
    int count() const { return _count; }
    void reset() { _count = 0; }

private:
    QMetaObject::Connection _connection;
    int _count = 0;
};

// The phases a session list announces, in order, each change once.
class PhaseLog {
public:
    explicit PhaseLog(Sessions& sessions);
    ~PhaseLog() { QObject::disconnect(_connection); }
    std::vector<SessionPhase> seen;

private:
    QMetaObject::Connection _connection;
};

MachineInfo cannedMachine();

// Saves the settings and marks the end of the save, for a save started without waiting for it.
QCoro::Task<> saveAndMark(ClientController& controller, Json settings, bool& saved);

// The client log the controller opened, as text.
QString logText(const ClientController& controller);

class ControllerTest : public ::testing::Test {
protected:
    ControllerTest();
    ~ControllerTest() override;

    // Settings written through the core before the controller starts; the server is the broker, named
    // as the "development" target on its port.
    void writeSettings(const Json& changes);
    Json settingsWith(const Json& changes) const;
    // A controller on the real core; start() is left to the test.
    std::unique_ptr<ClientController> makeController(BridgeBinder binder = {});
    // A controller started to its end.
    std::unique_ptr<ClientController> started();
    // What a controller is made with: the binder (the real core when none is given, each a bridge of its
    // own) and the setup with the test's clock, timers, quick intervals and canned inventory.
    BridgeBinder binderOr(BridgeBinder binder);
    ControllerSetup testSetup();
    // Runs `start`, which starts the controller, then waits until the session list's first fetches are
    // answered and the recent peers taken in: they run without being awaited, so that a test starts from
    // a quiet client.
    void awaitFirstFetches(ClientController& controller, const std::function<void()>& start);
    // The server refuses the next answer to a session request as answered already.
    void refuseNextAnswer();
    // The core's own view, for arranging and checking the stored documents.
    VeskBridge& core() { return *_core; }

    QTemporaryDir home;
    // The core keeps its documents under this home, never the real one of whoever runs the tests.
    UserFolders folders{home.path()};
    ManualClock clock;
    // The sessions' waits: the answer poll and the traffic beat are quick, the rest as in the product.
    SessionIntervals sessionIntervals = [] {
        SessionIntervals intervals;
        intervals.poll = std::chrono::milliseconds(20);
        intervals.beat = std::chrono::milliseconds(200);
        return intervals;
    }();
    ManualTimers timers;
    dev::DevBroker broker;
    std::unique_ptr<VeskBridge> _core;
    std::list<std::unique_ptr<VeskBridge>> bridges;
};

} // namespace vesk::test

/*
 * Adapts QTimer to PeriodicTimer: qtTimers hands out a starter whose timers are precise QTimers,
 * started at once, calling the tick on each timeout until destroyed.
 */
#include "state/periodic_timer.h"

#include <QTimer>

namespace vesk {
namespace {

class QtPeriodicTimer final : public PeriodicTimer {
public:
    QtPeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick) : _interval(interval) {
        _timer.setTimerType(Qt::PreciseTimer);
        // The timer is its own context object, so the connection dies with it and the tick runs on
        // its thread's event loop.
        QObject::connect(&_timer, &QTimer::timeout, &_timer, std::move(tick));
        _timer.start(interval);
    }
    std::chrono::milliseconds interval() const override { return _interval; }

private:
    std::chrono::milliseconds _interval;
    QTimer _timer;
};

} // namespace

TimerStarter qtTimers() {
    return
        [](std::chrono::milliseconds interval, std::function<void()> tick) -> std::unique_ptr<PeriodicTimer> {
            return std::make_unique<QtPeriodicTimer>(interval, std::move(tick));
        };
}

} // namespace vesk

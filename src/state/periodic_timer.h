// The periodic timers of the controller and the session list (heartbeat, update check, request poll),
// started through one function so that a test can start timers it ticks by hand. A timer runs until it
// is destroyed; its tick is called on the event loop of the thread that started it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vesk {

class PeriodicTimer {
public:
    virtual ~PeriodicTimer() = default;
    virtual std::chrono::milliseconds interval() const = 0;
};

// Starts a timer whose first tick comes one interval from now, and then every interval.
using TimerStarter = std::function<std::unique_ptr<PeriodicTimer>(std::chrono::milliseconds interval,
                                                                  std::function<void()> tick)>;

// Timers on Qt's event loop (QTimer, precise).
TimerStarter qtTimers();

} // namespace vesk

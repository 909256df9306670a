// The time the core's own timers run on, behind one interface so that a test can hold it still and move
// it by hand. The system clock wakes each timer on a thread of the timer's own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vesk::core {

using Instant = std::chrono::steady_clock::time_point;

// Calls its fire function once a deadline it was armed with has passed; fire answers the next deadline,
// or nullopt for none. It may be called early or late, so it checks the time it is handed. Destroying the
// timer waits for a fire in progress, so the owner destroys it without holding a lock that fire takes.
class Timer {
public:
    virtual ~Timer() = default;
    // Wakes at `at` or later, unless an earlier deadline is set already.
    virtual void arm(Instant at) = 0;
};

using FireFn = std::function<std::optional<Instant>(Instant now)>;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual std::unique_ptr<Timer> timer(FireFn fire) = 0;
};

// The process's steady clock.
Clock& system_clock();

} // namespace vesk::core

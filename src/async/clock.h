#pragma once

// The time that sessions and the controller read, behind one interface so that a test can hold it still
// and move it by hand.
//
// - wall time, in Unix milliseconds: what a token's expiry is measured against ("expires within the next
//   300 s"); it jumps when the user sets the system clock;
// - monotonic time: deadlines and elapsed times (the span between two beats, a 90 s wait); it never goes
//   back.
//
// A class that reads time takes a `const Clock&` in its constructor, defaulting to systemClock(). The
// lengths it waits are not the clock's business: like ApiTimeouts they are a struct of intervals handed to
// the constructor, whose defaults are the product's values and which a test shortens. The clock only says
// what time it is; it starts no timers, so moving a manual clock wakes nobody.

#include <QtGlobal>
#include <chrono>

namespace vesk {

class Clock {
public:
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // Milliseconds since 1970-01-01 00:00 UTC.
    virtual qint64 unixMilliseconds() const = 0;
    // A point on a clock that only moves forward; compare it only with other instants of this clock.
    virtual Instant now() const = 0;

    qint64 unixSeconds() const { return unixMilliseconds() / 1000; }
};

// The system's wall clock and its steady clock.
class SystemClock final : public Clock {
public:
    qint64 unixMilliseconds() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    Instant now() const override { return std::chrono::steady_clock::now(); }
};

// The process's one system clock, the default of every class that reads time.
inline const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

} // namespace vesk

#pragma once

// A clock that stands still until the test moves it: wall and monotonic time advance together.
//
//   test::ManualClock clock;                       // 2024-01-01 00:00 UTC
//   Registration r = Registration::fromPayload(answer, clock);
//   clock.advance(std::chrono::seconds(3301));     // the token now expires within 300 s

#include "async/clock.h"

#include <chrono>

namespace vesk::test {

class ManualClock final : public Clock {
public:
    static constexpr qint64 kStart = 1704067200000; // 2024-01-01 00:00:00 UTC

    explicit ManualClock(qint64 unixMilliseconds = kStart) : _wall(unixMilliseconds) {}

    qint64 unixMilliseconds() const override { return _wall; }
    Instant now() const override { return Instant(_elapsed); }

    // Moves both times forward.
    void advance(std::chrono::milliseconds step) {
        _wall += step.count();
        _elapsed += step;
    }
    // Sets the wall time alone, as when the user changes the system clock; monotonic time stays.
    void setUnixMilliseconds(qint64 unixMilliseconds) { _wall = unixMilliseconds; }

private:
    qint64 _wall;
    std::chrono::milliseconds _elapsed{0};
};

} // namespace vesk::test

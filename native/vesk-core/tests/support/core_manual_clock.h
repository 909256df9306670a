// A clock for the core's timers that stands still until the test moves it; advance runs every timer
// that falls due on the way, in time order, on the test's own thread.
//
//   test::CoreManualClock clock;
//   backend->clock = &clock;
//   clock.advance(std::chrono::milliseconds(500)); // repeats that fall due within 500 ms are sent now
#pragma once

#include "lib/clock.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace vesk::test {

class CoreManualClock final : public core::Clock {
public:
    core::Instant now() const override { return _now; }

    std::unique_ptr<core::Timer> timer(core::FireFn fire) override {
        auto timer = std::make_unique<ManualTimer>(*this, std::move(fire));
        _timers.push_back(timer.get());
        return timer;
    }

    void advance(std::chrono::milliseconds step) {
        const core::Instant end = _now + step;
        while (ManualTimer* due = next_due(end)) {
            _now = *due->deadline;
            due->deadline.reset();
            const std::optional<core::Instant> next = due->fire(_now);
            if (next) due->arm(*next);
        }
        _now = end;
    }

private:
    struct ManualTimer final : core::Timer {
        ManualTimer(CoreManualClock& clock, core::FireFn fire) : clock(clock), fire(std::move(fire)) {}
        ~ManualTimer() override { std::erase(clock._timers, this); }
        void arm(core::Instant at) override {
            if (!deadline || at < *deadline) deadline = at;
        }
        CoreManualClock& clock;
        core::FireFn fire;
        std::optional<core::Instant> deadline;
    };

    ManualTimer* next_due(core::Instant end) {
        ManualTimer* first = nullptr;
        for (ManualTimer* t : _timers) {
            if (t->deadline && *t->deadline <= end && (!first || *t->deadline < *first->deadline)) first = t;
        }
        return first;
    }

    core::Instant _now{};
    std::vector<ManualTimer*> _timers;
};

} // namespace vesk::test

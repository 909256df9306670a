// A held key repeated by the host itself, as a keyboard repeats its newest key: after the delay, then at
// every interval, until it is stopped or another key's repeat replaces it. Owned by the backend (made at
// its first repeat); start and stop run under the capture lock, the repeats on the clock's timer, and
// after stop returns no further repeat is sent.
#pragma once

#include "lib/clock.h"

#include <chrono>
#include <functional>
#include <mutex>

namespace vesk::capture {

class KeyRepeat {
public:
    explicit KeyRepeat(core::Clock& clock);

    // send is called from the timer's thread, never while start or stop run.
    void start(std::function<void()> send, std::chrono::milliseconds delay,
               std::chrono::milliseconds interval);
    void stop();

private:
    std::optional<core::Instant> fire(core::Instant now);

    core::Clock& _clock;
    std::mutex _lock;
    std::function<void()> _send; // empty while nothing repeats
    core::Instant _due;
    std::chrono::milliseconds _interval{0};
    std::unique_ptr<core::Timer> _timer; // last: destroyed first, so that no fire outlives the rest
};

} // namespace vesk::capture

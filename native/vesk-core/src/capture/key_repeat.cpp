#include "capture/key_repeat.h"

namespace vesk::capture {

KeyRepeat::KeyRepeat(core::Clock& clock)
    : _clock(clock), _timer(clock.timer([this](core::Instant now) { return fire(now); })) {}

void KeyRepeat::start(std::function<void()> send, std::chrono::milliseconds delay,
                      std::chrono::milliseconds interval) {
    core::Instant due;
    {
        std::lock_guard guard(_lock);
        _send = std::move(send);
        _interval = interval;
        _due = due = _clock.now() + delay;
    }
    _timer->arm(due);
}

void KeyRepeat::stop() {
    std::lock_guard guard(_lock);
    _send = nullptr;
}

std::optional<core::Instant> KeyRepeat::fire(core::Instant now) {
    std::lock_guard guard(_lock);
    if (!_send) return std::nullopt;
    if (now < _due) return _due;
    _send();
    // A timer that woke late repeats once, as a keyboard does, rather than catching up.
    _due += _interval;
    if (_due <= now) _due = now + _interval;
    return _due;
}

} // namespace vesk::capture

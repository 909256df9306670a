#include "async/one_shot.h"

#include <QMetaObject>
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <utility>

namespace vesk {

namespace detail {

struct OneShotState {
    struct Entry {
        SignalWait* owner;
        int index;
    };
    bool fired = false;
    std::vector<Entry> waiters;
};

namespace {

// Receives the queued resume and the timer of one wait; owned by the waiting frame's awaiter, so both
// are dropped by Qt when that frame goes away.
class WaitContext : public QObject {
public:
    explicit WaitContext(SignalWait* owner) : _owner(owner) {}

protected:
    void timerEvent(QTimerEvent*) override { _owner->wake(SignalWait::kTimer); }

private:
    SignalWait* _owner;
};

} // namespace

SignalWait::SignalWait(const OneShot& signal, std::optional<std::chrono::milliseconds> timer)
    : _states{signal._state}, _timer(timer) {}

SignalWait::SignalWait(const OneShot& a, const OneShot& b, std::optional<std::chrono::milliseconds> timer)
    : _states{a._state, b._state}, _timer(timer) {}

SignalWait::~SignalWait() {
    unsubscribe();
}

void SignalWait::await_suspend(std::coroutine_handle<> waiting) {
    _waiting = waiting;
    _context = std::make_unique<WaitContext>(this);
    for (int i = 0; i < int(_states.size()); ++i) {
        if (_states[i]->fired) {
            wake(i);
            return;
        }
    }
    for (int i = 0; i < int(_states.size()); ++i)
        _states[i]->waiters.push_back({this, i});
    if (_timer)
        _timerId = _context->startTimer(std::max(*_timer, std::chrono::milliseconds(0)), Qt::PreciseTimer);
}

void SignalWait::wake(int index) {
    if (_woken) return;
    _woken = true;
    _winner = index;
    unsubscribe();
    if (_timerId) _context->killTimer(std::exchange(_timerId, 0));
    QMetaObject::invokeMethod(
        _context.get(), [waiting = _waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

void SignalWait::unsubscribe() {
    for (const auto& state : _states)
        std::erase_if(state->waiters, [this](const OneShotState::Entry& e) { return e.owner == this; });
}

} // namespace detail

OneShot::OneShot() : _state(std::make_shared<detail::OneShotState>()) {}

void OneShot::fire() {
    auto& state = *_state;
    if (state.fired) return;
    state.fired = true;
    // wake() only queues the resume, so no waiter runs or goes away during this loop.
    for (auto [owner, index] : std::exchange(state.waiters, {}))
        owner->wake(index);
}

bool OneShot::fired() const {
    return _state->fired;
}

int OneShot::waiterCount() const {
    return int(_state->waiters.size());
}

QCoro::Task<int> firstOf(OneShot a, OneShot b) {
    co_return co_await detail::SignalWait(a, b);
}

QCoro::Task<std::optional<int>> firstOf(OneShot a, OneShot b, std::chrono::milliseconds limit) {
    const int winner = co_await detail::SignalWait(a, b, limit);
    if (winner == detail::SignalWait::kTimer) co_return std::nullopt;
    co_return winner;
}

QCoro::Task<bool> pause(std::chrono::milliseconds length, OneShot stop) {
    co_return co_await detail::SignalWait(stop, length) == detail::SignalWait::kTimer;
}

} // namespace vesk

#pragma once

// Coroutine helpers shared by the whole application. Everything here runs on the one Qt event loop of
// the thread that uses it (the main thread): no locks, no threads.
//
// Resuming rule: every wait below resumes its coroutine on a later turn of the event loop, never inside
// the call that ended the wait (fire(), a timer), through a queued call on a context object owned by
// the waiting frame. A frame destroyed while it waits is therefore never resumed.

#include <QCoro/QCoroTask>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace vesk {

class OneShot;

namespace detail {

struct OneShotState;

// The awaiter behind every wait on one-shot signals: it waits for the first of one or two signals (and,
// with a timer, for the time to pass), then resumes its coroutine. await_resume gives the index of the
// signal that ended the wait, or kTimer. Already fired signals end it at once, the lowest index first.
class SignalWait {
public:
    static constexpr int kTimer = -1;

    SignalWait(const OneShot& signal, std::optional<std::chrono::milliseconds> timer);
    SignalWait(const OneShot& a, const OneShot& b,
               std::optional<std::chrono::milliseconds> timer = std::nullopt);
    SignalWait(SignalWait&&) = default; // only before it is awaited: a waiting one is registered by address
    SignalWait& operator=(SignalWait&&) = delete;
    ~SignalWait();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting);
    int await_resume() const noexcept { return _winner; }

    // Called by a signal's fire() and by the timer; the first call wins.
    void wake(int index);

private:
    void unsubscribe();

    std::vector<std::shared_ptr<OneShotState>> _states;
    std::optional<std::chrono::milliseconds> _timer;
    std::unique_ptr<QObject> _context;
    std::coroutine_handle<> _waiting;
    int _timerId = 0;
    int _winner = kTimer;
    bool _woken = false;
};

} // namespace detail

// A signal that fires once. Any number of coroutines `co_await` it; fire() resumes all of them on the
// next turn of the event loop, in the order they started waiting. Awaiting a signal that has already
// fired also resumes on the next turn. Copies share one signal, so a list of waiters can hold copies
// while the owner keeps its own to fire. A signal nobody fires keeps its waiters waiting: give such
// waits a stop signal or a time-out.
class OneShot {
public:
    OneShot();

    // Fires the signal; calls after the first do nothing.
    void fire();
    bool fired() const;
    // How many waits are registered on the signal now (for tests: a decided race leaves none behind).
    int waiterCount() const;

    detail::SignalWait operator co_await() const { return detail::SignalWait(*this, std::nullopt); }

private:
    friend class detail::SignalWait;
    std::shared_ptr<detail::OneShotState> _state;
};

// Waits until `a` or `b` fires and gives the index of the one that did (0 for a, 1 for b; 0 when both
// had fired already). Leaves nothing waiting on the other signal.
QCoro::Task<int> firstOf(OneShot a, OneShot b);
// The same, for at most `limit`: nullopt when neither fired by then.
QCoro::Task<std::optional<int>> firstOf(OneShot a, OneShot b, std::chrono::milliseconds limit);

// Sleeps for `length`, cut short when `stop` fires (or has fired). True when the whole pause passed,
// false when the stop cut it short.
QCoro::Task<bool> pause(std::chrono::milliseconds length, OneShot stop);

} // namespace vesk

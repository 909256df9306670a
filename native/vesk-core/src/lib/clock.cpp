#include "clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk::core {
namespace {

class ThreadTimer final : public Timer {
public:
    explicit ThreadTimer(FireFn fire) : _fire(std::move(fire)), _thread([this] { run(); }) {}
    ~ThreadTimer() override {
        {
            std::lock_guard guard(_lock);
            _stopping = true;
        }
        _wake.notify_one();
        _thread.join();
    }

    void arm(Instant at) override {
        {
            std::lock_guard guard(_lock);
            if (!_deadline || at < *_deadline) _deadline = at;
        }
        _wake.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(_lock);
        while (!_stopping) {
            if (!_deadline) {
                _wake.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() < *_deadline) {
                _wake.wait_until(lock, *_deadline);
                continue;
            }
            _deadline.reset();
            lock.unlock();
            const std::optional<Instant> next = _fire(std::chrono::steady_clock::now());
            lock.lock();
            if (next && (!_deadline || *next < *_deadline)) _deadline = next;
        }
    }

    FireFn _fire;
    std::mutex _lock;
    std::condition_variable _wake;
    std::optional<Instant> _deadline;
    bool _stopping = false;
    std::thread _thread; // last: it starts once the rest is made
};

class SystemClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<Timer> timer(FireFn fire) override {
        return std::make_unique<ThreadTimer>(std::move(fire));
    }
};

} // namespace

Clock& system_clock() {
    static auto* clock = new SystemClock;
    return *clock;
}

} // namespace vesk::core

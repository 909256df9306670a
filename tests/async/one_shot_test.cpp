#include "async/one_shot.h"
#include "support/async_test.h"

#include <QTimer>
#include <coroutine>
#include <gtest/gtest.h>
#include <vector>

using namespace std::chrono_literals;
using vesk::OneShot;
using vesk::test::runAsync;
using vesk::test::runTurns;

namespace {

QCoro::Task<> record(OneShot signal, std::vector<int>* log, int id) {
    co_await signal;
    log->push_back(id);
}

// A bare coroutine whose frame the test destroys by hand while it waits, as an owner of a frame
// (a generator, a torn-down object) may do.
struct Manual {
    struct promise_type {
        Manual get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

Manual waitThenSet(OneShot signal, bool* resumed) {
    co_await signal;
    *resumed = true;
}

TEST(OneShot, ResumesEveryWaiterOnTheNextTurnInWaitingOrder) {
    vesk::test::ensureApp();
    OneShot signal;
    std::vector<int> log;
    std::vector<QCoro::Task<>> waiters;
    for (int id = 1; id <= 3; ++id)
        waiters.push_back(record(signal, &log, id));

    signal.fire();
    EXPECT_TRUE(log.empty()) << "fire() must not resume anyone inside the call";
    for (auto& waiter : waiters)
        runAsync(std::move(waiter));
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));

    signal.fire(); // a second fire does nothing
    EXPECT_TRUE(signal.fired());
}

TEST(OneShot, AwaitingAFiredSignalResumesOnTheNextTurn) {
    vesk::test::ensureApp();
    OneShot signal;
    signal.fire();
    std::vector<int> log;
    auto waiter = record(signal, &log, 7);
    EXPECT_TRUE(log.empty());
    runAsync(std::move(waiter));
    EXPECT_EQ(log, std::vector<int>{7});
}

TEST(OneShot, CopiesShareTheSignal) {
    vesk::test::ensureApp();
    OneShot owner;
    OneShot copy = owner;
    std::vector<int> log;
    auto waiter = record(copy, &log, 1);
    owner.fire();
    EXPECT_TRUE(copy.fired());
    runAsync(std::move(waiter));
    EXPECT_EQ(log, std::vector<int>{1});
}

TEST(OneShot, DestroyedWaiterIsNeverResumed) {
    vesk::test::ensureApp();
    bool resumed = false;

    OneShot before; // destroyed before the fire
    auto early = waitThenSet(before, &resumed);
    early.handle.destroy();
    before.fire();
    runTurns(3);

    OneShot after; // destroyed after the fire, with its resume already queued
    auto late = waitThenSet(after, &resumed);
    after.fire();
    late.handle.destroy();
    runTurns(3);

    EXPECT_FALSE(resumed);
}

TEST(OneShot, FirstOfGivesTheSignalThatFired) {
    vesk::test::ensureApp();
    OneShot a, b;
    QTimer::singleShot(1ms, [b]() mutable { b.fire(); });
    EXPECT_EQ(runAsync(vesk::firstOf(a, b)), 1);

    a.fire(); // both fired already: the first argument wins
    EXPECT_EQ(runAsync(vesk::firstOf(a, b)), 0);

    OneShot c, d;
    QTimer::singleShot(1ms, [c]() mutable { c.fire(); });
    EXPECT_EQ(runAsync(vesk::firstOf(c, d)), 0);
    EXPECT_EQ(d.waiterCount(), 0) << "a decided wait must leave nothing on the other signal";
}

TEST(OneShot, FirstOfWithALimitGivesNoneOnceItRunsOut) {
    vesk::test::ensureApp();
    OneShot a, b;
    EXPECT_EQ(runAsync(vesk::firstOf(a, b, 1ms)), std::nullopt);
    EXPECT_EQ(a.waiterCount() + b.waiterCount(), 0) << "a wait that ran out leaves nothing behind";
    QTimer::singleShot(1ms, [b]() mutable { b.fire(); });
    EXPECT_EQ(runAsync(vesk::firstOf(a, b, 1h)), 1);
}

TEST(Pause, RunsItsLengthWithoutAStop) {
    OneShot stop;
    EXPECT_TRUE(runAsync(vesk::pause(20ms, stop)));
    EXPECT_TRUE(runAsync(vesk::pause(0ms, stop)));
    EXPECT_TRUE(runAsync(vesk::pause(-5ms, stop)));
    EXPECT_EQ(stop.waiterCount(), 0); // pausing in a loop does not pile up waits on the stop
}

TEST(Pause, StopCutsItShort) {
    vesk::test::ensureApp();
    OneShot stop;
    QTimer::singleShot(5ms, [stop]() mutable { stop.fire(); });
    EXPECT_FALSE(runAsync(vesk::pause(1h, stop)));

    // A stop that fired before the pause began ends it at once, even a pause of no length.
    EXPECT_FALSE(runAsync(vesk::pause(1h, stop)));
    EXPECT_FALSE(runAsync(vesk::pause(0ms, stop)));
}

} // namespace

namespace {

TEST(RunAsync, FailsTheTestAtItsDeadlineInsteadOfHanging) {
    vesk::test::ensureApp();
    OneShot never;
    std::vector<int> log;
    EXPECT_THROW(runAsync(record(never, &log, 1), 20ms), vesk::test::DeadlineMissed);
    never.fire(); // let the abandoned coroutine end
    runTurns(3);
    EXPECT_EQ(log, std::vector<int>{1});
}

} // namespace

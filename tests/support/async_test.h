#pragma once

// Running coroutines in the application's tests: on a real Qt event loop, with a deadline that fails
// the test instead of hanging it.
//
//   TEST(Foo, Bar) { EXPECT_EQ(vesk::test::runAsync(fetchSomething()), 42); }
//
// A failure of the task is raised by runAsync, so EXPECT_THROW works on it. A task that misses its
// deadline makes runAsync throw DeadlineMissed, which fails the test and ends its body.
//
// A task runs its first step when it is called, before runAsync is entered, so the application must exist
// by then: every program made with vesk_app_test makes it before its first test (support/test_app.cpp);
// any other program calls ensureApp() first. runAsync refuses to run without it.

#include <QApplication>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace vesk::test {

// A QApplication (so that widget tests work too; the app tests run on Qt's offscreen platform), made
// on first use and never destroyed: tearing it down among the exit handlers crashes in Qt's own
// statics.
inline QCoreApplication& ensureApp() {
    if (auto* app = QCoreApplication::instance()) return *app;
    static int argc = 1;
    static char name[] = "vesk_app_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// How long the tests wait for an event that must come. It only bounds a hang, so it is wide: under wine
// on a busy machine a few seconds run out before a healthy answer comes.
inline constexpr std::chrono::seconds kEventDeadline{30};

struct DeadlineMissed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace detail {

template <typename T> struct RunState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    QEventLoop* loop = nullptr;
    bool done() const { return value || error; }
};

template <typename T> QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->value = true;
        } else {
            state->value.emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    if (state->loop) state->loop->quit();
}

} // namespace detail

// Runs `task` on the event loop until it completes and gives its result (or raises its failure).
template <typename T> T runAsync(QCoro::Task<T> task, std::chrono::milliseconds deadline = kEventDeadline) {
    // Made now, it would come too late: the task's first step has already run without an event loop.
    if (!QCoreApplication::instance())
        throw std::logic_error(
            "runAsync: the task started before the application existed; call ensureApp() first");
    auto state = std::make_shared<detail::RunState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    detail::drive(std::move(task), state);
    if (!state->done()) {
        QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
        loop.exec();
    }
    state->loop = nullptr;
    if (!state->done())
        throw DeadlineMissed("the coroutine did not finish within " + std::to_string(deadline.count()) +
                             " ms");
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Runs the event loop until done() holds (checking every few milliseconds) or the deadline passes; false
// when it passed. For effects of work nobody can await, such as a task started without waiting.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kEventDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(5), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the event loop for `turns` rounds of already posted work (queued calls, posted events).
inline void runTurns(int turns = 1) {
    ensureApp();
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace vesk::test

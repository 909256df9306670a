#pragma once

// Work started without waiting for it. A task nobody awaits would lose its failure silently, so every
// such task goes through spawn(), which hands whatever escapes it to the application's handler for
// uncaught errors.

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>

namespace vesk {

using UncaughtHandler = std::function<void(std::exception_ptr)>;

// Installs the application-wide handler for uncaught errors; an empty handler restores the default,
// which writes the error's text to stderr.
void setUncaughtHandler(UncaughtHandler handler);

// Hands a failure nobody else handles to the current handler. A handler that itself fails is reported
// on stderr and otherwise ignored.
void reportUncaught(std::exception_ptr error);

// The text of a failure: what() of a std::exception, otherwise "unknown error".
QString errorText(std::exception_ptr error);

namespace detail {

template <typename T> QCoro::Task<> guarded(QCoro::Task<T> task) {
    try {
        co_await task;
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

} // namespace detail

// Lets `task` run on without waiting for it; a failure that escapes it goes to reportUncaught. The task
// must guard whatever it uses against going away meanwhile.
template <typename T> void spawn(QCoro::Task<T> task) {
    detail::guarded(std::move(task));
}

} // namespace vesk

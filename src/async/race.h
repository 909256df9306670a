#pragma once

// Races between awaited operations, and the time-out built on them.
//
// QCoro cannot cancel a task. When a race is decided, the losing operation keeps running until it ends
// on its own; its result, or its failure, is then dropped. The owner of the loser's I/O ends it (aborts
// the reply, destroys the socket, kills the process) so that it finishes, and a loser may only hold
// state it owns.

#include "async/one_shot.h"
#include "async/vesk_error.h"

#include <QCoro/QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk {

// What an operation of type Task<T> gives when it wins a race: its value, or std::monostate for void.
template <typename T> using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The failure of an operation that did not complete within its time limit; its text is the one the
// caller gave.
class TimeoutError : public VeskError {
public:
    using VeskError::VeskError;
};

namespace detail {

// The first result of a race. R is a variant with one alternative per arm.
template <typename R> struct Outcome {
    OneShot done;
    std::optional<R> value;
    std::exception_ptr error;

    bool settled() const { return value || error; }
    R take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

// Runs one arm of a race to its end and records its result if it is the first.
template <std::size_t I, typename R, typename T>
QCoro::Task<> settle(std::shared_ptr<Outcome<R>> out, QCoro::Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            if (!out->settled()) out->value.emplace(std::in_place_index<I>);
        } else {
            auto value = co_await task;
            if (!out->settled()) out->value.emplace(std::in_place_index<I>, std::move(value));
        }
    } catch (...) {
        if (!out->settled()) out->error = std::current_exception();
    }
    out->done.fire();
}

template <typename R, std::size_t I, typename T> std::shared_ptr<Outcome<R>> startArm(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<R>>();
    settle<I>(out, std::move(task));
    return out;
}

} // namespace detail

// Waits for whichever of two operations completes first and gives its result: index 0 of the variant
// for `a`, index 1 for `b`. When the first to complete fails, the race fails with that failure. The
// loser keeps running (see above); an operation already complete when the race starts wins it, `a`
// before `b`.
template <typename A, typename B>
QCoro::Task<std::variant<Value<A>, Value<B>>> firstOf(QCoro::Task<A> a, QCoro::Task<B> b) {
    using R = std::variant<Value<A>, Value<B>>;
    auto out = std::make_shared<detail::Outcome<R>>();
    detail::settle<0>(out, std::move(a));
    detail::settle<1>(out, std::move(b));
    co_await out->done;
    co_return out->take();
}

// Waits for `op` or for `signal`, whichever comes first: the operation's result, or nullopt when the
// signal fired first (an operation complete before the race wins over a fired signal). A failure of the
// operation, when it comes first, is raised. Nothing is left waiting on the signal; an operation that
// loses keeps running (see above).
template <typename T> QCoro::Task<std::optional<Value<T>>> firstOf(QCoro::Task<T> op, OneShot signal) {
    auto out = detail::startArm<std::variant<Value<T>>, 0>(std::move(op));
    if (co_await firstOf(out->done, signal) == 1) co_return std::nullopt;
    co_return std::get<0>(out->take());
}

// Waits for `op` at most `limit`; after that fails with TimeoutError(message). The operation keeps
// running when the time-out wins (see above), and its late result is dropped. An operation that is
// already complete never times out.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> op, std::chrono::milliseconds limit, QString message) {
    auto out = detail::startArm<std::variant<Value<T>>, 0>(std::move(op));
    if (co_await detail::SignalWait(out->done, limit) == detail::SignalWait::kTimer)
        throw TimeoutError(message);
    if constexpr (std::is_void_v<T>)
        out->take();
    else
        co_return std::get<0>(out->take());
}

} // namespace vesk

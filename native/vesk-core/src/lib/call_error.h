// The error record every method handler returns on failure, and the result type of a handler.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <variant>

namespace vesk {

using Json = nlohmann::json;

struct CallError {
    const char* code; // static text, lower snake case
    std::string message;

    bool operator==(const CallError& other) const {
        return std::string_view(code) == other.code && message == other.message;
    }
};

// Either a value or a CallError. Handlers return Result<Json>; helpers below them return their own T.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : _v(std::move(value)) {}
    Result(CallError error) : _v(std::move(error)) {}

    bool ok() const { return _v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(_v); }
    const T& value() const& { return std::get<0>(_v); }
    T&& value() && { return std::get<0>(std::move(_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }

    const CallError& error() const& { return std::get<1>(_v); }
    CallError&& error() && { return std::get<1>(std::move(_v)); }

private:
    std::variant<T, CallError> _v;
};

// Success without a value.
struct Done {};
using Status = Result<Done>;
inline Status success() { return Done{}; }

// A failure of the JSON reader or writer (a value that does not fit, a text that does not parse).
inline CallError bad_json(std::string message) { return {"bad_json", std::move(message)}; }

} // namespace vesk

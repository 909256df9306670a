// The method table and the dispatch of one call.
#pragma once

#include "call_error.h"

#include <span>
#include <string_view>

namespace vesk {

using Handler = Result<Json> (*)(const Json& params);

struct Method {
    std::string_view name;
    Handler handler;
};

// Every method the core answers, matched byte for byte.
std::span<const Method> method_table();

// Runs the handler named by an already decoded method name; "unknown_method" when there is none.
Result<Json> dispatch(std::string_view method, const Json& params);

// bridge.hello: names the library, its version, platform and processor; never fails.
Result<Json> bridge_hello(const Json& params);

} // namespace vesk

#include "dispatcher.h"

#include "platform/platform.h"
#include "version.h"

#include <array>
#include <string>

namespace vesk {

Result<Json> bridge_hello(const Json&) {
    return Json{{"arch", platform::kArch},
                {"name", kCoreName},
                {"platform", platform::kName},
                {"version", kCoreVersion}};
}

std::span<const Method> method_table() {
    static constexpr std::array table{
        Method{"bridge.hello", bridge_hello},
    };
    return table;
}

Result<Json> dispatch(std::string_view method, const Json& params) {
    for (const Method& m : method_table()) {
        if (m.name == method) return m.handler(params);
    }
    return CallError{"unknown_method", "no such method: " + std::string(method)};
}

} // namespace vesk

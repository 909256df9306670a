#include "dispatcher.h"

#include "capture/methods.h"
#include "config/config.h"
#include "identity/identity.h"
#include "paths/paths.h"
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
        Method{"paths.info", paths::paths_info},
        Method{"config.load", config::config_load},
        Method{"config.save", config::config_save},
        Method{"config.reset", config::config_reset},
        Method{"config.defaults", config::config_defaults},
        Method{"identity.state", identity::identity_state},
        Method{"identity.bind", identity::identity_bind},
        Method{"identity.clear", identity::identity_clear},
        Method{"identity.secret", identity::identity_secret},
        Method{"identity.set_token", identity::identity_set_token},
        Method{"identity.enrollment_key", identity::identity_enrollment_key},
        Method{"identity.set_enrollment_key", identity::identity_set_enrollment_key},
        Method{"identity.set_unattended_password", identity::identity_set_unattended_password},
        Method{"capture.start", capture::capture_start},
        Method{"capture.stop", capture::capture_stop},
        Method{"capture.state", capture::capture_state},
        Method{"capture.probe", capture::capture_probe},
        Method{"capture.key", capture::capture_key},
        Method{"capture.pointer", capture::capture_pointer},
        Method{"capture.release", capture::capture_release},
        Method{"capture.last_error", capture::capture_last_error},
        Method{"capture.damage", capture::capture_damage},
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

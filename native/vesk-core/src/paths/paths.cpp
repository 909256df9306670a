#include "paths/paths.h"

#include "platform/os.h"
#include "platform/platform.h"

namespace vesk::paths {

std::string user_dir(std::string_view kind) {
    return kind == "config" ? config_dir() : data_dir();
}

std::string log_dir() {
    return platform::join(data_dir(), "logs");
}

std::string settings_path() {
    return platform::join(user_dir("config"), "settings.json");
}

std::string identity_path() {
    return platform::join(user_dir("data"), "identity.json");
}

Result<Json> paths_info(const Json&) {
    return Json{{"config_dir", config_dir()},
                {"data_dir", data_dir()},
                {"enrollment_key_files", key_file_paths()},
                {"identity_file", identity_path()},
                {"install_dir", install_dir()},
                {"log_dir", log_dir()},
                {"platform", platform::kName},
                {"settings_file", settings_path()}};
}

} // namespace vesk::paths

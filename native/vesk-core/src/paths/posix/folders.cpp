// The Linux folders, after the XDG base directories: settings under $XDG_CONFIG_HOME or ~/.config, data
// under $XDG_DATA_HOME or ~/.local/share, the system's temporary folder only when HOME is unset too.
#include "paths/paths.h"
#include "platform/env.h"
#include "platform/os.h"

namespace vesk::paths {
namespace {

constexpr const char* kProduct = "vadevizedev";

std::string per_user(const char* xdg_variable, const char* under_home) {
    // A relative XDG value is to be ignored, as the XDG convention asks.
    if (auto base = platform::env_text(xdg_variable); base && base->front() == '/') {
        return platform::join(*base, kProduct);
    }
    if (auto home = platform::env_text("HOME"))
        return platform::join(platform::join(*home, under_home), kProduct);
    return platform::join(platform::temp_dir(), kProduct);
}

} // namespace

std::string config_dir() {
    return per_user("XDG_CONFIG_HOME", ".config");
}

std::string data_dir() {
    return per_user("XDG_DATA_HOME", ".local/share");
}

std::string install_dir() {
    return "/opt/vadevizedev";
}

std::vector<std::string> key_file_paths() {
    std::vector<std::string> files{"/etc/vadevizedev/enrollment.key"};
    if (auto dir = platform::executable_dir()) files.push_back(platform::join(*dir, "enrollment.key"));
    return files;
}

} // namespace vesk::paths

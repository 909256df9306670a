// The Windows folders: the product folder under APPDATA, LOCALAPPDATA, PROGRAMFILES and PROGRAMDATA, or
// in the system's temporary folder when a per-user variable is unset or empty.
#include "paths/paths.h"
#include "platform/env.h"
#include "platform/os.h"

namespace vesk::paths {
namespace {

constexpr const char* kProduct = "VadeVizedev";
constexpr const char* kProductInTemp = "vadevizedev";

std::string per_user(const char* variable) {
    if (auto base = platform::env_text(variable)) return platform::join(*base, kProduct);
    return platform::join(platform::temp_dir(), kProductInTemp);
}

std::string machine_wide(const char* variable, const char* fallback) {
    return platform::join(platform::env_text(variable).value_or(fallback), kProduct);
}

} // namespace

std::string config_dir() {
    return per_user("APPDATA");
}

std::string data_dir() {
    return per_user("LOCALAPPDATA");
}

std::string install_dir() {
    return machine_wide("PROGRAMFILES", "C:\\Program Files");
}

std::vector<std::string> key_file_paths() {
    std::vector<std::string> files{
        platform::join(machine_wide("PROGRAMDATA", "C:\\ProgramData"), "enrollment.key")};
    if (auto dir = platform::executable_dir()) files.push_back(platform::join(*dir, "enrollment.key"));
    return files;
}

} // namespace vesk::paths

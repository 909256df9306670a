#include "store_env.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vesk::test {

namespace fs = std::filesystem;

StoreEnv::StoreEnv() {
    const auto set = [&](const char* name, std::optional<std::string> value) {
        _env.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
    };
#if defined(_WIN32)
    set("APPDATA", root() + "\\roaming");
    set("LOCALAPPDATA", root() + "\\local");
    set("PROGRAMDATA", root() + "\\programdata");
#else
    set("XDG_CONFIG_HOME", root() + "/config");
    set("XDG_DATA_HOME", root() + "/data");
    set("HOME", root() + "/home");
#endif
    set("VESK_ENROLLMENT_KEY", std::nullopt);
}

StoreEnv::~StoreEnv() = default;

std::string StoreEnv::configDir() const {
#if defined(_WIN32)
    return root() + "\\roaming\\VadeVizedev";
#else
    return root() + "/config/vadevizedev";
#endif
}

std::string StoreEnv::dataDir() const {
#if defined(_WIN32)
    return root() + "\\local\\VadeVizedev";
#else
    return root() + "/data/vadevizedev";
#endif
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void makeDirs(const std::string& path) {
    fs::create_directories(path);
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string executableDir() {
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::string path(buffer, buffer + n); // the build folders are ASCII
#else
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
#endif
    return path.substr(0, path.find_last_of(kSep));
}

} // namespace vesk::test

// Points the core's per-user folders into a fresh temporary folder for the life of the object, and a few
// file helpers for looking at what the core left on disk.
#pragma once

#include "core_library.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

class StoreEnv {
public:
    StoreEnv();
    ~StoreEnv();

    const std::string& root() const { return _root.path(); }
    // The folders the core derives from the variables set here.
    std::string configDir() const;
    std::string dataDir() const;
    std::string settingsFile() const { return configDir() + kSep + "settings.json"; }
    std::string identityFile() const { return dataDir() + kSep + "identity.json"; }

private:
    TempDir _root;
    std::vector<std::unique_ptr<ScopedEnv>> _env;
};

std::optional<std::string> readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
void makeDirs(const std::string& path);
// The names in a folder, sorted; empty when it does not exist.
std::vector<std::string> listDir(const std::string& path);
// The folder of the running test program.
std::string executableDir();

} // namespace vesk::test

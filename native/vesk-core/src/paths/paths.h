// Where the core keeps its documents and finds its key files. Every path is derived afresh from the
// process environment on each call; nothing is cached and nothing is created here.
#pragma once

#include "call_error.h"

#include <string>
#include <string_view>
#include <vector>

namespace vesk::paths {

// The per-user configuration and data folders.
std::string config_dir();
std::string data_dir();
// Only reported; nothing in the core uses it.
std::string install_dir();
// The enrolment-key files in search order: the machine-wide one, then the one beside the executable
// (left out when the executable's folder cannot be found).
std::vector<std::string> key_file_paths();

// The config folder for kind "config", the data folder for any other kind.
std::string user_dir(std::string_view kind);
std::string log_dir();
std::string settings_path();
std::string identity_path();

// paths.info: the folders and files of the library; never fails.
Result<Json> paths_info(const Json& params);

} // namespace vesk::paths

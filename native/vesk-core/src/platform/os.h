// The little OS layer under the store: folders, whole-file reads, the atomic replacing write, owner-only
// files, UUIDs and the system's error texts. One interface; win32/ and posix/ hold the two halves.
#pragma once

#include "call_error.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

#if defined(_WIN32)
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// True for a byte that separates path components on this platform ("\" and "/" on Windows).
bool is_separator(char c);

// `dir` and `name` joined with the platform's separator; none is added when `dir` already ends in one.
std::string join(std::string_view dir, std::string_view name);

// Everything before the last separator (empty when there is none), and everything after it.
std::string_view parent_of(std::string_view path);
std::string_view file_name_of(std::string_view path);

// "<system message> (os error <n>)": the system's text for the error number, trailing white space dropped.
std::string os_error_text(int code);

// A file-system failure as the "io" error of a call.
CallError io_error(int code);

// The system's temporary folder, without a trailing separator.
std::string temp_dir();

// The folder of the running executable (the program that loaded the library), when it can be found and
// written as UTF-8.
std::optional<std::string> executable_dir();

// The whole content of a file; nullopt when the file, or a folder on its path, does not exist.
Result<std::optional<std::string>> read_file(const std::string& path);

// Creates the folder and every missing folder above it; folders that exist already are fine and keep
// their access. On posix each folder it makes is its user's alone (0700) whatever the umask; on Windows
// it takes what the folder above hands down.
Status create_dirs(const std::string& path);

enum class Access {
    folder_default, // whatever the folder gives a new file
    owner_only,     // readable and writable by the current user alone
};

// Creates `temp` (replacing any file of that name) with the given access, writes `bytes`, flushes them
// to the disk, closes it and renames it over `target` in one step. On a failure after the creation the
// temporary file stays where it is and the target keeps its content.
Status write_and_replace(const std::string& temp, const std::string& target, std::string_view bytes,
                         Access access);

// A version-4 UUID from the system's cryptographic random source in lower-case hyphenated form. A source
// that fails ends the process: no call could report it.
std::string new_uuid_v4();

// Fills the buffer from the system's cryptographic random source, or ends the process.
void random_bytes(unsigned char* buffer, size_t length);

} // namespace vesk::platform

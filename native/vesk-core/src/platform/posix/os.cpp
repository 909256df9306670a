#include "platform/os.h"

#include "platform/env.h"
#include "utf8.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk::platform {
namespace {

int close_keeping_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    return saved;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r: returns the text, which need not be the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    std::string message(text);
    while (!message.empty() && std::strchr(" \t\r\n", message.back()))
        message.pop_back();
    return message + " (os error " + std::to_string(code) + ")";
}

std::string temp_dir() {
    std::string dir = env_text("TMPDIR").value_or("/tmp");
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::optional<std::string> executable_dir() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<size_t>(n));
            const std::string_view dir = parent_of(path);
            if (dir.empty() || !is_valid_utf8(path)) return std::nullopt;
            return std::string(dir);
        }
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::optional<std::string>> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a folder on its path that is missing or is not a folder at all.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return io_error(errno);
    }
    std::string content;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(close_keeping_errno(fd));
        }
        if (n == 0) break;
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(content));
}

Status create_dirs(const std::string& path) {
    if (path.empty()) return success();
    if (::mkdir(path.c_str(), S_IRWXU) != 0) {
        int code = errno;
        if (code == ENOENT) {
            const std::string_view parent = parent_of(path);
            if (!parent.empty() && parent != path) {
                if (Status made = create_dirs(std::string(parent)); !made) return made;
            }
            code = ::mkdir(path.c_str(), S_IRWXU) == 0 ? 0 : errno;
        }
        if (code != 0) return is_dir(path) ? success() : io_error(code);
    }
    // The umask masks mkdir's mode, and may take even the owner's bits: a folder made here is its user's
    // alone whatever the umask. One that existed already keeps its mode.
    if (::chmod(path.c_str(), S_IRWXU) != 0) return io_error(errno);
    return success();
}

Status write_and_replace(const std::string& temp, const std::string& target, std::string_view bytes,
                         Access access) {
    const bool owner_only = access == Access::owner_only;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd < 0) return io_error(errno);
    // A file of that name that existed already keeps its mode through O_CREAT.
    if (owner_only && ::fchmod(fd, 0600) != 0) return io_error(close_keeping_errno(fd));
    if (!write_all(fd, bytes)) return io_error(close_keeping_errno(fd));
    if (::fsync(fd) != 0) return io_error(close_keeping_errno(fd));
    if (::close(fd) != 0) return io_error(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return io_error(errno);
    return success();
}

void random_bytes(unsigned char* buffer, size_t length) {
    while (length > 0) {
        const ssize_t n = ::getrandom(buffer, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        buffer += n;
        length -= static_cast<size_t>(n);
    }
}

} // namespace vesk::platform

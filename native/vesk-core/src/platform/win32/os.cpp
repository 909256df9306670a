#include "platform/os.h"

#include "platform/win32/owner_only.h"
#include "platform/win32/wide.h"

#include <bcrypt.h>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <windows.h>

namespace vesk::platform {
namespace {

int last_error() {
    return static_cast<int>(GetLastError());
}

// Text the system gave us that cannot fail to convert: an unpaired surrogate becomes U+FFFD.
std::string narrow_lossy(std::wstring_view text) {
    if (auto exact = narrow(text)) return *exact;
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

bool is_dir(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

CallError io_error_closing(UniqueHandle& handle) {
    const int code = last_error();
    handle.reset();
    return io_error(code);
}

} // namespace

std::string os_error_text(int code) {
    wchar_t buffer[2048];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, buffer, 2048, nullptr);
    std::string message;
    if (n == 0) {
        message = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
                  std::to_string(GetLastError()) + ")";
    } else {
        std::wstring_view text(buffer, n);
        while (!text.empty() && std::iswspace(text.back()))
            text.remove_suffix(1);
        message = narrow_lossy(text);
    }
    return message + " (os error " + std::to_string(code) + ")";
}

std::string temp_dir() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    std::wstring_view dir(buffer, n > 0 && n <= MAX_PATH + 1 ? n : 0);
    while (dir.size() > 1 && (dir.back() == L'\\' || dir.back() == L'/'))
        dir.remove_suffix(1);
    return narrow_lossy(dir);
}

std::optional<std::string> executable_dir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const std::optional<std::string> path = narrow(buffer);
    if (!path) return std::nullopt;
    const std::string_view dir = parent_of(*path);
    if (dir.empty()) return std::nullopt;
    return std::string(dir);
}

Result<std::optional<std::string>> read_file(const std::string& path) {
    UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        const int code = last_error();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
        return io_error(code);
    }
    std::string content;
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return io_error_closing(file);
        if (got == 0) break;
        content.append(chunk, got);
    }
    return std::optional<std::string>(std::move(content));
}

Status create_dirs(const std::string& path) {
    if (path.empty()) return success();
    const std::wstring wide = widen(path);
    if (CreateDirectoryW(wide.c_str(), nullptr)) return success();
    int code = last_error();
    if (code != ERROR_PATH_NOT_FOUND) {
        if (is_dir(wide)) return success();
        return io_error(code);
    }
    const std::string_view parent = parent_of(path);
    if (!parent.empty() && parent != path) {
        if (Status made = create_dirs(std::string(parent)); !made) return made;
    }
    if (CreateDirectoryW(wide.c_str(), nullptr)) return success();
    code = last_error();
    if (is_dir(wide)) return success();
    return io_error(code);
}

Status write_and_replace(const std::string& temp, const std::string& target, std::string_view bytes,
                         Access access) {
    std::optional<OwnerOnlySecurity> security;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (access == Access::owner_only) {
        security.emplace();
        if (security->error() != 0) return io_error(static_cast<int>(security->error()));
        attributes = security->attributes();
    }
    const std::wstring wide_temp = widen(temp);
    UniqueHandle file(CreateFileW(wide_temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        return io_error(last_error());
    }
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return io_error_closing(file);
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get())) return io_error_closing(file);
    if (!CloseHandle(file.release())) return io_error(last_error());
    if (!MoveFileExW(wide_temp.c_str(), widen(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return io_error(last_error());
    }
    return success();
}

void random_bytes(unsigned char* buffer, size_t length) {
    const NTSTATUS status =
        BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) std::abort();
}

} // namespace vesk::platform

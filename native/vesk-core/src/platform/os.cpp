// The platform-neutral half of the OS layer: path texts and the UUID layout.
#include "platform/os.h"

namespace vesk::platform {

bool is_separator(char c) {
#if defined(_WIN32)
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

std::string join(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (!path.empty() && !is_separator(path.back())) path += kSeparator;
    path += name;
    return path;
}

namespace {

size_t last_separator(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        if (is_separator(path[i - 1])) return i - 1;
    }
    return std::string_view::npos;
}

} // namespace

std::string_view parent_of(std::string_view path) {
    const size_t at = last_separator(path);
    return at == std::string_view::npos ? std::string_view() : path.substr(0, at);
}

std::string_view file_name_of(std::string_view path) {
    const size_t at = last_separator(path);
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

CallError io_error(int code) {
    return {"io", os_error_text(code)};
}

std::string new_uuid_v4() {
    unsigned char b[16];
    random_bytes(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[b[i] >> 4];
        text += kHex[b[i] & 0x0F];
    }
    return text;
}

} // namespace vesk::platform

#include "platform/env.h"

#include "platform/win32/wide.h"

#include <windows.h>

namespace vesk::platform {

std::optional<std::string> env_text(const char* name) {
    const std::wstring wname = widen(name);
    const DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (size <= 1) return std::nullopt; // unset, or set to the empty text
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
    if (got == 0 || got >= size) return std::nullopt;
    value.resize(got);
    return narrow(value);
}

} // namespace vesk::platform

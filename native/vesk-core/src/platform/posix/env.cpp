#include "platform/env.h"

#include "utf8.h"

#include <cstdlib>

namespace vesk::platform {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

} // namespace vesk::platform

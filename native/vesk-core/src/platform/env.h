// Reading the process environment.
#pragma once

#include <optional>
#include <string>

namespace vesk::platform {

// The variable's value as UTF-8 when it is set to a non-empty text; nullopt when it is unset, empty, or
// has no text form (an unpaired UTF-16 surrogate on Windows, bytes that are not UTF-8 elsewhere). The
// value is not trimmed. Read afresh on every call.
std::optional<std::string> env_text(const char* name);

} // namespace vesk::platform

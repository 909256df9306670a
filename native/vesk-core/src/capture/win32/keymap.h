// From X11 keysyms to Windows virtual keys or typed characters.
#pragma once

#include "capture/win32/win32_backend.h"

#include <optional>

namespace vesk::capture {

// The fixed table of named keys, whatever the layout.
std::optional<KeyMapping> table_mapping(uint32_t keysym);

// The keysym's mapping from the key cache, the table or the calling thread's keyboard layout; stores
// what it finds in the cache. Unknown keysyms are "unknown_keysym" and are not stored.
Result<KeyMapping> map_keysym(Backend& backend, uint32_t keysym);

} // namespace vesk::capture

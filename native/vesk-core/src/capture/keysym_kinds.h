// What a keysym from the viewer stands for, the same for every input layer: a key or a character, and
// the capital that a lower-case letter stands for when the viewer's own Shift is down.
#pragma once

#include <cstdint>
#include <optional>

namespace vesk::capture {

// Keysyms from 0xfe00 to 0xffff name keys (modifiers, functions, the keypad, dead keys); every other
// keysym is a character, whose level modifiers the host's layout decides.
constexpr bool is_character_keysym(uint32_t keysym) {
    return keysym < 0xfe00 || keysym > 0xffff;
}

// The viewer sends a Latin-1 letter in lower case, with its own Shift as a key of its own: the pair
// stands for the capital, answered as a code point; nullopt for any other keysym (ß has no capital).
constexpr std::optional<char32_t> latin1_capital(uint32_t keysym) {
    if ((keysym >= 'a' && keysym <= 'z') || (keysym >= 0xe0 && keysym <= 0xfe && keysym != 0xf7))
        return char32_t(keysym - 0x20);
    if (keysym == 0xff) return U'\u0178';
    return std::nullopt;
}

} // namespace vesk::capture

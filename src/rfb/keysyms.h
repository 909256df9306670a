#pragma once

// Keys travel to the host as X11 keysyms. keysymOf is the rule, from a key's logical key (what the key
// means, whatever its position) and the character it typed; ui/key_events.h finds both in a Qt key event.

#include <QStringView>
#include <cstdint>
#include <optional>
#include <variant>

namespace vesk {

// The 58 keys of the keysym table.
// clang-format off
enum class NamedKey {
    Tab, Enter, NumpadEnter, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
    ArrowLeft, ArrowUp, ArrowRight, ArrowDown, CapsLock, NumLock, ScrollLock, Pause, PrintScreen,
    ContextMenu, ShiftLeft, ShiftRight, ControlLeft, ControlRight, AltLeft, AltRight, MetaLeft, MetaRight,
    AltGraph, NumpadDivide, NumpadMultiply, NumpadSubtract, NumpadAdd, NumpadDecimal, NumpadEqual,
    Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};
// clang-format on

// A logical key: one of the named keys, the code point of the character a printable key stands for
// (lower case for letters), or neither (std::monostate: media keys, dead keys and the like).
using LogicalKey = std::variant<std::monostate, NamedKey, char32_t>;

// The keysym for a logical key and the text the key typed (empty when it typed nothing), or none
// when the key is not sent.
std::optional<std::uint32_t> keysymOf(const LogicalKey& key, QStringView character);

} // namespace vesk

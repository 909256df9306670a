#include "capture/win32/keymap.h"

#include "capture/keysym_kinds.h"

#include <cstdio>

namespace vesk::capture {
namespace {

struct NamedKey {
    uint32_t keysym;
    uint16_t vk;
    bool extended;
};

constexpr NamedKey kNamedKeys[] = {
    {0xff08, VK_BACK, false},      // BackSpace
    {0xff09, VK_TAB, false},       // Tab
    {0xff0b, VK_CLEAR, false},     // Clear
    {0xff9d, VK_CLEAR, false},     // KP_Begin
    {0xff0d, VK_RETURN, false},    // Return
    {0xff13, VK_PAUSE, true},      // Pause
    {0xff14, VK_SCROLL, false},    // Scroll_Lock
    {0xff15, VK_SNAPSHOT, true},   // Sys_Req
    {0xff61, VK_SNAPSHOT, true},   // Print
    {0xff1b, VK_ESCAPE, false},    // Escape
    {0xff50, VK_HOME, true},       // Home
    {0xff95, VK_HOME, true},       // KP_Home
    {0xff51, VK_LEFT, true},       // Left
    {0xff96, VK_LEFT, true},       // KP_Left
    {0xff52, VK_UP, true},         // Up
    {0xff97, VK_UP, true},         // KP_Up
    {0xff53, VK_RIGHT, true},      // Right
    {0xff98, VK_RIGHT, true},      // KP_Right
    {0xff54, VK_DOWN, true},       // Down
    {0xff99, VK_DOWN, true},       // KP_Down
    {0xff55, VK_PRIOR, true},      // Prior
    {0xff9a, VK_PRIOR, true},      // KP_Prior
    {0xff56, VK_NEXT, true},       // Next
    {0xff9b, VK_NEXT, true},       // KP_Next
    {0xff57, VK_END, true},        // End
    {0xff9c, VK_END, true},        // KP_End
    {0xff63, VK_INSERT, true},     // Insert
    {0xff9e, VK_INSERT, true},     // KP_Insert
    {0xff67, VK_APPS, true},       // Menu
    {0xff6a, VK_HELP, true},       // Help
    {0xff7f, VK_NUMLOCK, true},    // Num_Lock
    {0xff80, VK_SPACE, false},     // KP_Space
    {0xff8d, VK_RETURN, true},     // KP_Enter
    {0xff9f, VK_DELETE, true},     // KP_Delete
    {0xffff, VK_DELETE, true},     // Delete
    {0xffaa, VK_MULTIPLY, false},  // KP_Multiply
    {0xffab, VK_ADD, false},       // KP_Add
    {0xffac, VK_SEPARATOR, false}, // KP_Separator
    {0xffad, VK_SUBTRACT, false},  // KP_Subtract
    {0xffae, VK_DECIMAL, false},   // KP_Decimal
    {0xffaf, VK_DIVIDE, true},     // KP_Divide
    {0xffe1, VK_LSHIFT, false},    // Shift_L
    {0xffe2, VK_RSHIFT, true},     // Shift_R
    {0xffe3, VK_LCONTROL, false},  // Control_L
    {0xffe4, VK_RCONTROL, true},   // Control_R
    {0xffe5, VK_CAPITAL, false},   // Caps_Lock
    {0xffe7, VK_LMENU, false},     // Meta_L
    {0xffe9, VK_LMENU, false},     // Alt_L
    {0xffe8, VK_RMENU, true},      // Meta_R
    {0xffea, VK_RMENU, true},      // Alt_R
    {0xffeb, VK_LWIN, true},       // Super_L
    {0xffec, VK_RWIN, true},       // Super_R
};

constexpr uint32_t kKeypad0 = 0xffb0, kKeypad9 = 0xffb9;
constexpr uint32_t kF1 = 0xffbe, kF24 = 0xffd5;

KeyMapping virtual_key(uint16_t vk, bool extended) {
    return {vk, 0, extended ? kExtendedKey : kVirtualKey};
}

// The code point a keysym stands for: Unicode keysyms (0x01xxxxxx) and the character keysyms below the
// keys' range, which starts at 0xfe00.
std::optional<uint32_t> code_point(uint32_t keysym) {
    if ((keysym >> 24) == 0x01) return keysym - 0x01000000u;
    if (keysym <= 0xffff && is_character_keysym(keysym)) return keysym;
    return std::nullopt;
}

CallError unknown_keysym(uint32_t keysym) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(keysym));
    return {"unknown_keysym", std::string("keysym ") + hex +
                                  " is neither a key Windows names nor a character this layout types"};
}

// Whether the key, with the modifiers and Shift as given, types the character (asked without touching
// the keyboard's dead-key state).
bool types(const Backend& b, uint16_t vk, uint8_t modifiers, uint32_t cp) {
    BYTE state[256] = {};
    if (modifiers & kShiftBit) state[VK_SHIFT] = 0x80;
    if (modifiers & kCtrlBit) state[VK_CONTROL] = 0x80;
    if (modifiers & kAltBit) state[VK_MENU] = 0x80;
    WCHAR typed[4] = {};
    constexpr UINT kKeepKeyboardState = 4;
    return b.ToUnicodeEx(vk, 0, state, typed, 4, kKeepKeyboardState, b.GetKeyboardLayout(0)) == 1 &&
           typed[0] == cp;
}

// Bit 0: the key types the character without Shift, bit 1: with it. The layout's own answer is one of
// them; the other is asked (Space is a space with Shift too).
uint32_t same_under(const Backend& b, uint16_t vk, uint8_t modifiers, uint32_t cp) {
    const bool shifted = modifiers & kShiftBit;
    uint32_t bits = shifted ? 0b10 : 0b01;
    if (b.ToUnicodeEx && types(b, vk, uint8_t(modifiers ^ kShiftBit), cp)) bits |= shifted ? 0b01 : 0b10;
    return bits;
}

} // namespace

std::optional<KeyMapping> table_mapping(uint32_t keysym) {
    if (keysym >= kKeypad0 && keysym <= kKeypad9)
        return virtual_key(uint16_t(VK_NUMPAD0 + (keysym - kKeypad0)), false);
    if (keysym >= kF1 && keysym <= kF24) return virtual_key(uint16_t(VK_F1 + (keysym - kF1)), false);
    for (const NamedKey& k : kNamedKeys) {
        if (k.keysym == keysym) return virtual_key(k.vk, k.extended);
    }
    return std::nullopt;
}

Result<KeyMapping> map_keysym(Backend& backend, uint32_t keysym) {
    if (auto cached = backend.key_cache.find(keysym); cached != backend.key_cache.end())
        return cached->second;

    std::optional<KeyMapping> mapping = table_mapping(keysym);
    if (!mapping) {
        const std::optional<uint32_t> cp = code_point(keysym);
        if (!cp || *cp < 0x20 || *cp > 0xffff) return unknown_keysym(keysym);
        const SHORT v = backend.VkKeyScanExW(WCHAR(*cp), backend.GetKeyboardLayout(0));
        const auto bits = static_cast<uint16_t>(v);
        if (bits & 0x8000) {
            mapping = KeyMapping{uint16_t(*cp), 0, kUnicodeChar};
        } else {
            // Only Shift, Ctrl and Alt of the layout's shift state are pressed for the character.
            const auto vk = uint16_t(bits & 0xff);
            const auto modifiers = uint8_t((bits >> 8) & 7);
            mapping = KeyMapping{vk, modifiers, kVirtualKey, same_under(backend, vk, modifiers, *cp)};
        }
    }
    backend.key_cache.emplace(keysym, *mapping);
    return *mapping;
}

} // namespace vesk::capture

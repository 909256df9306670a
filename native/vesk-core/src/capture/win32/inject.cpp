// Keys, pointer moves, buttons and the wheel through SendInput, with the input the backend holds.
#include "capture/keysym_kinds.h"
#include "capture/win32/keymap.h"

#include <algorithm>

namespace vesk::capture {
namespace {

struct Button {
    uint32_t bit;
    DWORD press;
    DWORD release;
};
constexpr Button kButtons[] = {
    {1, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
    {2, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP},
    {4, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
};

struct Wheel {
    uint32_t bit;
    DWORD flag;
    int32_t data;
};
constexpr Wheel kWheel[] = {
    {8, MOUSEEVENTF_WHEEL, WHEEL_DELTA},
    {16, MOUSEEVENTF_WHEEL, -WHEEL_DELTA},
    {32, MOUSEEVENTF_HWHEEL, -WHEEL_DELTA},
    {64, MOUSEEVENTF_HWHEEL, WHEEL_DELTA},
};

INPUT key_event(uint16_t vk, uint16_t scan, DWORD flags) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = scan;
    in.ki.dwFlags = flags;
    return in;
}

INPUT mouse_event(LONG dx, LONG dy, int32_t wheel, DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = dx;
    in.mi.dy = dy;
    in.mi.mouseData = static_cast<DWORD>(wheel);
    in.mi.dwFlags = flags;
    return in;
}

CallError no_send_input() {
    return {"no_user32", "user32.dll did not offer SendInput, so input cannot be sent to this screen"};
}

// 0 at the first pixel, 65535 at the last one.
LONG absolute(int32_t position, int32_t size) {
    if (size == 1) return 0;
    const int64_t p = std::clamp<int64_t>(position, 0, size - 1);
    return static_cast<LONG>(p * 65535 / (size - 1));
}

// Whether the viewer holds modifier i's key down as a key of its own: then that key goes up and down
// with the viewer's own presses only, since a capital's Shift is pressed and let go on the same key.
bool held_as_own_key(const Backend& b, size_t i) {
    return b.held_keys.contains(kModifierOwnKeys[i]);
}

// Whether modifier i's key is down: the viewer holds it, or a held key took it.
bool modifier_down(const Backend& b, size_t i) {
    return held_as_own_key(b, i) || b.modifier_holds[i] > 0;
}

// The modifier whose key the virtual key is (the key that VK_SHIFT, VK_CONTROL or VK_MENU goes down
// on), or -1.
int own_modifier(uint16_t vk) {
    for (size_t i = 0; i < kModifierOwnKeys.size(); ++i) {
        if (vk == kModifierOwnKeys[i]) return int(i);
    }
    return -1;
}

// The Shift keys the viewer may hold as keys of its own.
constexpr uint16_t kShiftKeys[] = {VK_LSHIFT, VK_RSHIFT};

bool viewer_holds_shift(const Backend& b) {
    return std::ranges::any_of(kShiftKeys, [&](uint16_t vk) { return b.held_keys.contains(vk); });
}

struct DownKey {
    uint16_t vk;
    DWORD extended;
};

// The Shift keys that are down: the viewer's own, and the one that held keys took.
std::vector<DownKey> shift_keys_down(const Backend& b) {
    std::vector<DownKey> down;
    if (b.modifier_holds[0] > 0 && !held_as_own_key(b, 0)) down.push_back({VK_SHIFT, 0});
    for (uint16_t vk : kShiftKeys) {
        if (const auto held = b.held_keys.find(vk); held != b.held_keys.end())
            down.push_back({vk, held->second.extended});
    }
    return down;
}

// A character's Shift goes to the state its key needs on this layout, just for its press: a Shift that
// is down and not needed goes up before the press and down again after it. Named keys, Ctrl and Alt
// stay as the viewer holds them.
void press_key(Backend& b, const KeyMapping& m, DWORD extended, bool character, std::vector<INPUT>& events) {
    const std::vector<DownKey> lifted =
        character && !(m.modifiers & kShiftBit) ? shift_keys_down(b) : std::vector<DownKey>{};
    for (const DownKey& k : lifted)
        events.push_back(key_event(k.vk, 0, k.extended | KEYEVENTF_KEYUP));
    // A repeat of a key already down presses it again but counts no further hold of its modifiers,
    // which its one release could not take back. A modifier the viewer holds counts a hold too, so that
    // the viewer's release of it leaves it down for the key.
    const bool first = !b.held_keys.contains(m.code);
    uint8_t took = 0;
    for (size_t i = 0; i < kModifierBits.size() && first; ++i) {
        if (!(m.modifiers & kModifierBits[i])) continue;
        if (!modifier_down(b, i)) events.push_back(key_event(kModifierKeys[i], 0, 0));
        ++b.modifier_holds[i];
        took |= kModifierBits[i];
    }
    const auto held = b.held_keys.try_emplace(m.code, HeldKey{extended, took}).first;
    held->second.extended = extended;
    // The viewer's own press of a modifier key that a held key already holds down sends nothing.
    const int own = own_modifier(m.code);
    if (own < 0 || b.modifier_holds[own] == 0) events.push_back(key_event(m.code, 0, extended));
    for (const DownKey& k : lifted)
        events.push_back(key_event(k.vk, 0, k.extended));
}

void release_key(Backend& b, const KeyMapping& m, DWORD extended, std::vector<INPUT>& events) {
    // The release lets go of the modifiers the key's press took, whichever keysym it names: a peer may
    // release "a" as "A" once Shift went down meanwhile. A key that is not held counts off no hold, so
    // that the other keys keep theirs; it lets go only of a modifier it needs that nothing holds (one
    // that a release of everything could not get up).
    const auto held = b.held_keys.find(m.code);
    const bool was_held = held != b.held_keys.end();
    const uint8_t took = was_held ? held->second.modifiers : 0;
    if (was_held) extended = held->second.extended;
    for (size_t i = 0; i < kModifierBits.size(); ++i) {
        if ((took & kModifierBits[i]) && b.modifier_holds[i] > 0) --b.modifier_holds[i];
    }
    // The viewer's own release of a modifier key that a held key still needs leaves it down.
    const int own = own_modifier(m.code);
    if (own < 0 || b.modifier_holds[own] == 0)
        events.push_back(key_event(m.code, 0, extended | KEYEVENTF_KEYUP));
    if (was_held) b.held_keys.erase(held);
    const uint8_t up = was_held ? took : m.modifiers;
    for (size_t i = 0; i < kModifierBits.size(); ++i) {
        if ((up & kModifierBits[i]) && b.modifier_holds[i] == 0 && !held_as_own_key(b, i)) {
            events.push_back(key_event(kModifierKeys[i], 0, KEYEVENTF_KEYUP));
        }
    }
}

// The key a press types: a lower-case letter while the viewer holds Shift is its capital.
Result<KeyMapping> map_press(Backend& b, uint32_t keysym) {
    if (const auto capital = latin1_capital(keysym); capital && viewer_holds_shift(b))
        return map_keysym(b, uint32_t(*capital));
    return map_keysym(b, keysym);
}

// ISO_Level3_Shift, which the viewer sends for AltGr: on Windows that level is Ctrl and Alt, which
// every character of it brings in its own mapping.
constexpr uint32_t kLevel3Shift = 0xfe03;

} // namespace

Status send_inputs(SendInputFn send_input, std::vector<INPUT>& events, std::string_view kind) {
    const UINT count = static_cast<UINT>(events.size());
    const UINT accepted = send_input(count, events.data(), sizeof(INPUT));
    if (accepted >= count) return success();
    const DWORD code = GetLastError();
    return CallError{"capture_failed",
                     "SendInput: Windows accepted " + std::to_string(accepted) + " of " +
                         std::to_string(count) + " " + std::string(kind) +
                         " events; a UAC prompt or the secure desktop blocks injected input "
                         "(error " +
                         std::to_string(code) + ")"};
}

Result<uint32_t> inject_key(Backend& b, uint32_t keysym, bool press) {
    if (!b.SendInput) return no_send_input();
    if (keysym == kLevel3Shift) return 0u;
    auto mapped = press ? map_press(b, keysym) : map_keysym(b, keysym);
    if (!mapped) return std::move(mapped).error();
    const KeyMapping m = *mapped;

    std::vector<INPUT> events;
    if (m.kind == kUnicodeChar) {
        if (!press) return uint32_t(m.code);
        events.push_back(key_event(0, m.code, KEYEVENTF_UNICODE));
    } else {
        const DWORD extended = m.kind == kExtendedKey ? KEYEVENTF_EXTENDEDKEY : 0;
        if (press) {
            press_key(b, m, extended, is_character_keysym(keysym), events);
        } else {
            release_key(b, m, extended, events);
        }
    }
    if (events.empty()) return uint32_t(m.code);
    if (auto sent = send_inputs(b.SendInput, events, "key"); !sent) return std::move(sent).error();
    return uint32_t(m.code);
}

Status inject_pointer(Backend& b, int32_t x, int32_t y, uint32_t buttons) {
    if (!b.SendInput) return no_send_input();
    const DesktopRect rect = virtual_desktop(b);
    if (rect.width <= 0 || rect.height <= 0) return no_desktop(rect);
    const LONG dx = absolute(x, rect.width);
    const LONG dy = absolute(y, rect.height);

    std::vector<INPUT> events;
    events.push_back(
        mouse_event(dx, dy, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK));
    for (const Button& button : kButtons) {
        if ((buttons & button.bit) != (b.held_buttons & button.bit)) {
            events.push_back(mouse_event(dx, dy, 0, (buttons & button.bit) ? button.press : button.release));
        }
    }
    for (const Wheel& wheel : kWheel) {
        // Only a rising edge scrolls: a bit that stays set is one step, not one per event.
        if ((buttons & wheel.bit) && !(b.held_buttons & wheel.bit)) {
            events.push_back(mouse_event(dx, dy, wheel.data, wheel.flag));
        }
    }
    if (auto sent = send_inputs(b.SendInput, events, "pointer"); !sent) return sent;
    b.held_buttons = buttons;
    return success();
}

uint32_t release_all(Backend& b) {
    if (!b.SendInput) return 0;
    std::vector<INPUT> events;
    for (const auto& [vk, held] : b.held_keys)
        events.push_back(key_event(vk, 0, held.extended | KEYEVENTF_KEYUP));
    // A modifier whose key the viewer held went up with the held keys.
    for (size_t i = 0; i < kModifierKeys.size(); ++i) {
        if (b.modifier_holds[i] > 0 && !held_as_own_key(b, i))
            events.push_back(key_event(kModifierKeys[i], 0, KEYEVENTF_KEYUP));
        b.modifier_holds[i] = 0;
    }
    b.held_keys.clear();
    for (const Button& button : kButtons) {
        if (b.held_buttons & button.bit) events.push_back(mouse_event(0, 0, 0, button.release));
    }
    b.held_buttons = 0;
    if (events.empty()) return 0;
    const UINT accepted = b.SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
    return std::min<uint32_t>(accepted, static_cast<uint32_t>(events.size()));
}

} // namespace vesk::capture

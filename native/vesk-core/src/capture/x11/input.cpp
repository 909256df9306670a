// Keys and pointer events injected through XTest, with the held input remembered for release_all.
#include "capture/keysym_kinds.h"
#include "capture/x11/x11_backend.h"

#include <algorithm>
#include <cstdio>
#include <xkbcommon/xkbcommon.h>

namespace vesk::capture {
namespace {

struct Event {
    enum Kind { Key, Button, Motion } kind;
    unsigned code = 0; // key code or button number
    bool press = false;
    int x = 0, y = 0;
};

// The level sets (bit 0 Shift, bit 1 level 3) in the order a key is looked for, with the column of the
// core keyboard map that XTest reaches from the first group under each.
constexpr int kLevelSets = 4;
constexpr int kColumnOf[kLevelSets] = {0, 1, 4, 5};

// The mask bits of the three buttons and the four wheel directions, as X pointer buttons 1 to 7.
constexpr unsigned kButtonCount = 3;
constexpr unsigned kWheelCount = 4;

CallError no_xtest(const Backend& b) {
    return {"no_user32",
            "X display " + b.name + " did not offer XTEST, so input cannot be sent to this screen"};
}

std::string keysym_text(uint32_t keysym) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", keysym);
    return text;
}

KeySym symbol_at(const Backend& b, int keycode, int column) {
    if (column >= b.keysyms_per_keycode) return NoSymbol;
    const size_t row = static_cast<size_t>(keycode - b.min_keycode) * b.keysyms_per_keycode;
    return b.keymap[row + column];
}

// What the key types with the level set down, by the core map's rules: a group's second column left
// empty repeats the first (or is its capital), and a key with nothing on level 3 ignores that level.
KeySym level_symbol(const Backend& b, int keycode, int levels) {
    int first = (levels & x11::kLevel3) ? 4 : 0;
    if (first == 4 && symbol_at(b, keycode, 4) == NoSymbol && symbol_at(b, keycode, 5) == NoSymbol) first = 0;
    const KeySym base = symbol_at(b, keycode, first);
    if (!(levels & x11::kShift)) return base;
    const KeySym shifted = symbol_at(b, keycode, first + 1);
    if (shifted != NoSymbol) return shifted;
    KeySym lower = 0, upper = 0;
    XConvertCase(base, &lower, &upper);
    return upper;
}

// The same symbol: the same keysym, or character keysyms of the same character (a Unicode keysym and
// the legacy keysym that a map lists for it).
bool same_symbol(KeySym listed, uint32_t keysym) {
    if (listed == keysym) return true;
    if (listed == NoSymbol || !is_character_keysym(uint32_t(listed)) || !is_character_keysym(keysym))
        return false;
    const uint32_t c = xkb_keysym_to_utf32(uint32_t(listed));
    return c != 0 && c == xkb_keysym_to_utf32(keysym);
}

bool reachable(const Backend& b, int levels) {
    for (int m = 0; m < x11::kModifierCount; ++m) {
        if ((levels & (1 << m)) && b.modifier_codes[m] == 0) return false;
    }
    return true;
}

uint32_t same_under(const Backend& b, int keycode, uint32_t keysym) {
    uint32_t bits = 0;
    for (int levels = 0; levels < kLevelSets; ++levels) {
        if (same_symbol(level_symbol(b, keycode, levels), keysym)) bits |= 1u << levels;
    }
    return bits;
}

CallError unknown_keysym(const Backend& b, uint32_t keysym) {
    return {"unknown_keysym",
            "keysym " + keysym_text(keysym) + " is on no key of the keyboard map of X display " + b.name};
}

// The spare key code bound to the keysym's character, if one is.
std::optional<x11::KeyMapping> bound_key(const Backend& b, uint32_t keysym) {
    for (const auto& [code, bound] : b.bound) {
        // Bound on both levels of the first group, so Shift changes nothing; level 3 is lifted.
        if (same_symbol(bound, keysym)) return x11::KeyMapping{code, 0, 0b11};
    }
    return std::nullopt;
}

void bind(Backend& b, KeyCode code, KeySym keysym) {
    std::vector<KeySym> row(static_cast<size_t>(std::max(b.keysyms_per_keycode, 2)), NoSymbol);
    row[0] = row[1] = keysym;
    if (keysym == NoSymbol) row.assign(static_cast<size_t>(b.keysyms_per_keycode), NoSymbol);
    XChangeKeyboardMapping(b.display, code, static_cast<int>(row.size()), row.data(), 1);
    if (keysym == NoSymbol) {
        b.bound.erase(code);
    } else {
        b.bound[code] = keysym;
    }
}

// A character that no key of the map carries, bound to a spare key code for its press: a free one, or
// the binding released longest ago. The map lists it under its legacy keysym where it has one, which
// every program knows.
Result<x11::KeyMapping> bind_spare(Backend& b, uint32_t keysym) {
    const uint32_t c = is_character_keysym(keysym) ? xkb_keysym_to_utf32(keysym) : 0;
    if (c == 0) return unknown_keysym(b, keysym);
    std::optional<KeyCode> code;
    for (KeyCode spare : b.spare_codes) {
        if (!b.bound.contains(spare)) {
            code = spare;
            break;
        }
    }
    if (!code && !b.kept.empty()) {
        code = b.kept.front();
        b.kept.erase(b.kept.begin());
    }
    if (!code) return unknown_keysym(b, keysym);
    bind(b, *code, xkb_utf32_to_keysym(c));
    return x11::KeyMapping{*code, 0, 0b11};
}

Result<x11::KeyMapping> map_keysym(Backend& b, uint32_t keysym) {
    if (const auto it = b.key_cache.find(keysym); it != b.key_cache.end()) return it->second;
    if (const auto key = x11::find_key(b, keysym)) {
        b.key_cache.emplace(keysym, *key);
        return *key;
    }
    if (auto bound = bound_key(b, keysym)) return *bound;
    return unknown_keysym(b, keysym);
}

// Sends the events as one batch and waits for the server's verdict; answers how many it accepted.
size_t send_batch(Backend& b, const std::vector<Event>& events) {
    if (b.trap.lost) return 0;
    const unsigned errors_before = b.trap.count;
    for (const Event& e : events) {
        switch (e.kind) {
        case Event::Key:
            XTestFakeKeyEvent(b.display, e.code, e.press, CurrentTime);
            break;
        case Event::Button:
            XTestFakeButtonEvent(b.display, e.code, e.press, CurrentTime);
            break;
        case Event::Motion:
            XTestFakeMotionEvent(b.display, b.screen, e.x, e.y, CurrentTime);
            break;
        }
    }
    XSync(b.display, False);
    if (b.trap.lost) return 0;
    return events.size() - std::min<size_t>(b.trap.count - errors_before, events.size());
}

Status send_events(Backend& b, const std::vector<Event>& events, const char* kind) {
    const size_t accepted = send_batch(b, events);
    if (Status alive = x11::check_connection(b); !alive) return alive;
    if (accepted == events.size()) return success();
    return CallError{"capture_failed", "XTestFakeInput: X display " + b.name + " accepted " +
                                           std::to_string(accepted) + " of " + std::to_string(events.size()) +
                                           " " + kind + " events (X error " +
                                           std::to_string(b.trap.last_code.load()) + ")"};
}

// The level modifier a key of the map works as: Shift_L and Shift_R Shift, ISO_Level3_Shift level 3.
int level_of_key(const Backend& b, KeyCode code) {
    const KeySym sym = symbol_at(b, code, 0);
    if (sym == XK_Shift_L || sym == XK_Shift_R) return 0;
    if (sym == XK_ISO_Level3_Shift) return 1;
    return -1;
}

// The key a press types: a lower-case letter while the viewer holds Shift is its capital, where the
// map has one; a character on no key is bound to a spare one.
Result<x11::KeyMapping> map_press(Backend& b, uint32_t keysym) {
    if (latin1_capital(keysym) && b.ledger.viewer_holds(0)) {
        KeySym lower = 0, upper = 0;
        XConvertCase(keysym, &lower, &upper);
        if (auto capital = map_keysym(b, static_cast<uint32_t>(upper))) return capital;
    }
    auto key = map_keysym(b, keysym);
    if (!key) key = bind_spare(b, keysym);
    if (key) std::erase(b.kept, key->code);
    return key;
}

std::vector<Event> key_events(const KeySteps& steps) {
    std::vector<Event> events;
    for (const KeyStep& step : steps)
        events.push_back({Event::Key, step.code, step.press});
    return events;
}

// A released binding stays for the same character's next press; the oldest beyond a few go back.
constexpr size_t kKeptBindings = 4;

void keep_binding(Backend& b, KeyCode code) {
    if (!b.bound.contains(code)) return;
    b.kept.push_back(code);
    if (b.kept.size() <= kKeptBindings) return;
    bind(b, b.kept.front(), NoSymbol);
    b.kept.erase(b.kept.begin());
}

} // namespace

namespace x11 {

std::optional<KeyMapping> find_key(const Backend& b, KeySym keysym) {
    if (keysym == NoSymbol || b.keysyms_per_keycode == 0) return std::nullopt;
    const int keys = static_cast<int>(b.keymap.size() / b.keysyms_per_keycode);
    for (int levels = 0; levels < kLevelSets; ++levels) {
        if (kColumnOf[levels] >= b.keysyms_per_keycode || !reachable(b, levels)) continue;
        for (int k = 0; k < keys; ++k) {
            const int keycode = b.min_keycode + k;
            if (same_symbol(level_symbol(b, keycode, levels), uint32_t(keysym))) {
                return KeyMapping{static_cast<KeyCode>(keycode), static_cast<uint8_t>(levels),
                                  same_under(b, keycode, uint32_t(keysym))};
            }
        }
    }
    return std::nullopt;
}

void unbind_spares(Backend& b) {
    if (b.trap.lost || b.bound.empty()) return;
    while (!b.bound.empty())
        bind(b, b.bound.begin()->first, NoSymbol);
    b.kept.clear();
    XSync(b.display, False);
}

} // namespace x11

Result<uint32_t> inject_key(Backend& b, uint32_t keysym, bool press) {
    if (!b.xtest) return no_xtest(b);
    auto mapped = press ? map_press(b, keysym) : map_keysym(b, keysym);
    if (!mapped) return std::move(mapped).error();
    const x11::KeyMapping key = *mapped;

    const KeySteps steps = press ? b.ledger.press({key.code, 0, key.modifiers, is_character_keysym(keysym),
                                                   key.same_under, level_of_key(b, key.code)})
                                 : b.ledger.release(key.code, 0, key.modifiers);
    if (!press) keep_binding(b, key.code);
    if (Status sent = send_events(b, key_events(steps), "key"); !sent) return std::move(sent).error();
    return static_cast<uint32_t>(key.code);
}

Status inject_pointer(Backend& b, int32_t x, int32_t y, uint32_t buttons) {
    if (!b.xtest) return no_xtest(b);
    auto size = x11::screen_size(b);
    if (!size) return std::move(size).error();
    const auto [width, height] = *size;

    std::vector<Event> events;
    events.push_back({Event::Motion, 0, false, std::min(x, width - 1), std::min(y, height - 1)});
    for (unsigned i = 0; i < kButtonCount; ++i) {
        const uint32_t bit = 1u << i;
        if ((buttons & bit) != (b.held_buttons & bit))
            events.push_back({Event::Button, i + 1, (buttons & bit) != 0});
    }
    // A wheel step is a click of buttons 4 to 7, sent once when its bit comes on.
    for (unsigned i = 0; i < kWheelCount; ++i) {
        const uint32_t bit = 1u << (kButtonCount + i);
        if ((buttons & bit) && !(b.held_buttons & bit)) {
            events.push_back({Event::Button, kButtonCount + 1 + i, true});
            events.push_back({Event::Button, kButtonCount + 1 + i, false});
        }
    }
    if (Status sent = send_events(b, events, "pointer"); !sent) return sent;
    b.held_buttons = buttons;
    return success();
}

uint32_t release_all(Backend& b) {
    if (!b.xtest) return 0;
    std::vector<Event> events = key_events(b.ledger.release_all());
    for (unsigned i = 0; i < kButtonCount; ++i) {
        if (b.held_buttons & (1u << i)) events.push_back({Event::Button, i + 1, false});
    }
    b.held_buttons = 0;
    const size_t accepted = events.empty() ? 0 : send_batch(b, events);
    x11::unbind_spares(b);
    return static_cast<uint32_t>(accepted);
}

} // namespace vesk::capture

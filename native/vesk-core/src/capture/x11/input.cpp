// Keys and pointer events injected through XTest, with the held input remembered for release_all.
#include "capture/keysym_kinds.h"
#include "capture/x11/x11_backend.h"

#include <algorithm>
#include <cstdio>

namespace vesk::capture {
namespace {

struct Event {
    enum Kind { Key, Button, Motion } kind;
    unsigned code = 0; // key code or button number
    bool press = false;
    int x = 0, y = 0;
};

// The columns of the core keyboard map that XTest can reach from the first group, with what each needs.
struct Column {
    int index;
    uint8_t modifiers;
};
constexpr Column kColumns[] = {{0, 0}, {1, x11::kShift}, {4, x11::kLevel3}, {5, x11::kShift | x11::kLevel3}};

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
    const size_t row = static_cast<size_t>(keycode - b.min_keycode) * b.keysyms_per_keycode;
    KeySym sym = b.keymap[row + column];
    if (sym == NoSymbol && column == 1) {
        // A letter listed only in lower case types its upper case with Shift.
        KeySym lower = 0, upper = 0;
        XConvertCase(b.keymap[row], &lower, &upper);
        if (upper != lower) sym = upper;
    }
    return sym;
}

bool reachable(const Backend& b, uint8_t modifiers) {
    for (int m = 0; m < x11::kModifierCount; ++m) {
        if ((modifiers & (1u << m)) && b.modifier_codes[m] == 0) return false;
    }
    return true;
}

Result<x11::KeyMapping> map_keysym(Backend& b, uint32_t keysym) {
    if (const auto it = b.key_cache.find(keysym); it != b.key_cache.end()) return it->second;
    const auto key = x11::find_key(b, keysym);
    if (!key) {
        return CallError{"unknown_keysym", "keysym " + keysym_text(keysym) +
                                               " is on no key of the keyboard map of X display " + b.name};
    }
    b.key_cache.emplace(keysym, *key);
    return *key;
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

// Whether the viewer holds modifier m's key down as a key of its own: then that key goes up and down
// with the viewer's own presses only, since a capital's Shift is pressed and let go on the same key.
bool held_as_own_key(const Backend& b, int m) {
    return b.held_keys.contains(b.modifier_codes[m]);
}

// Whether modifier m's key is down: the viewer holds it, or a held key took it.
bool modifier_down(const Backend& b, int m) {
    return held_as_own_key(b, m) || b.modifier_holds[m] > 0;
}

// The modifier whose key the code is (the key a held key's modifier goes down on), or -1.
int modifier_of_code(const Backend& b, KeyCode code) {
    for (int m = 0; m < x11::kModifierCount; ++m) {
        if (code == b.modifier_codes[m]) return m;
    }
    return -1;
}

// The level modifier a key of the map works as: Shift_L and Shift_R Shift, ISO_Level3_Shift level 3.
int level_of_key(const Backend& b, KeyCode code) {
    const KeySym sym = symbol_at(b, code, 0);
    if (sym == XK_Shift_L || sym == XK_Shift_R) return 0;
    if (sym == XK_ISO_Level3_Shift) return 1;
    return -1;
}

// Whether the viewer holds a key of its own that works as modifier m (Shift_R as well as Shift_L).
bool viewer_holds_level(const Backend& b, int m) {
    for (const auto& [code, took] : b.held_keys) {
        if (level_of_key(b, code) == m) return true;
    }
    return false;
}

void add_key(std::vector<Event>& events, unsigned code, bool press) {
    events.push_back({Event::Key, code, press});
}

// The keys of the level modifiers that are down and that the character's key must not have.
std::vector<KeyCode> levels_to_lift(const Backend& b, uint8_t needed) {
    std::vector<KeyCode> lifted;
    for (int m = 0; m < x11::kModifierCount; ++m) {
        if (needed & (1u << m)) continue;
        if (modifier_down(b, m)) lifted.push_back(b.modifier_codes[m]);
        for (const auto& [code, took] : b.held_keys) {
            if (code != b.modifier_codes[m] && level_of_key(b, code) == m) lifted.push_back(code);
        }
    }
    return lifted;
}

// A character's level modifiers go to the state its key needs on this map, just for its press: a
// level that is down and not needed goes up before the press and down again after it. Named keys
// and the other modifiers stay as the viewer holds them.
void press_key(Backend& b, const x11::KeyMapping& key, bool character, std::vector<Event>& events) {
    const std::vector<KeyCode> lifted = character ? levels_to_lift(b, key.modifiers) : std::vector<KeyCode>{};
    for (KeyCode code : lifted)
        add_key(events, code, false);
    // A repeat of a key already down presses it again but counts no further hold of its modifiers,
    // which its one release could not take back. A modifier the viewer holds counts a hold too, so
    // that the viewer's release of it leaves it down for the key.
    const bool first = !b.held_keys.contains(key.code);
    uint8_t took = 0;
    for (int m = 0; m < x11::kModifierCount && first; ++m) {
        if (!(key.modifiers & (1u << m))) continue;
        if (!modifier_down(b, m)) add_key(events, b.modifier_codes[m], true);
        ++b.modifier_holds[m];
        took |= 1u << m;
    }
    // The viewer's own press of a modifier key that a held key already holds down sends nothing.
    const int own = modifier_of_code(b, key.code);
    if (own < 0 || b.modifier_holds[own] == 0) add_key(events, key.code, true);
    if (first) b.held_keys.emplace(key.code, took);
    for (KeyCode code : lifted)
        add_key(events, code, true);
}

void release_key(Backend& b, const x11::KeyMapping& key, std::vector<Event>& events) {
    // The release lets go of the modifiers the key's press took, whichever keysym it names: a peer
    // may release "a" as "A" once Shift went down meanwhile. A key that is not held counts off no
    // hold, so that the other keys keep theirs; it lets go only of a modifier it needs that nothing
    // holds.
    const auto held = b.held_keys.find(key.code);
    const bool was_held = held != b.held_keys.end();
    const uint8_t took = was_held ? held->second : 0;
    const uint8_t up = was_held ? took : key.modifiers;
    for (int m = 0; m < x11::kModifierCount; ++m) {
        if ((took & (1u << m)) && b.modifier_holds[m] > 0) --b.modifier_holds[m];
    }
    // The viewer's own release of a modifier key that a held key still needs leaves it down.
    const int own = modifier_of_code(b, key.code);
    if (own < 0 || b.modifier_holds[own] == 0) add_key(events, key.code, false);
    if (was_held) b.held_keys.erase(held);
    for (int m = 0; m < x11::kModifierCount; ++m) {
        if ((up & (1u << m)) && b.modifier_holds[m] == 0 && !held_as_own_key(b, m))
            add_key(events, b.modifier_codes[m], false);
    }
}

// The key a press types: a lower-case letter while the viewer holds Shift is its capital, where the
// map has one.
Result<x11::KeyMapping> map_press(Backend& b, uint32_t keysym) {
    if (latin1_capital(keysym) && viewer_holds_level(b, 0)) {
        KeySym lower = 0, upper = 0;
        XConvertCase(keysym, &lower, &upper);
        if (auto capital = map_keysym(b, static_cast<uint32_t>(upper))) return capital;
    }
    return map_keysym(b, keysym);
}

} // namespace

namespace x11 {

std::optional<KeyMapping> find_key(const Backend& b, KeySym keysym) {
    if (keysym == NoSymbol || b.keysyms_per_keycode == 0) return std::nullopt;
    const int keys = static_cast<int>(b.keymap.size() / b.keysyms_per_keycode);
    for (const Column& column : kColumns) {
        if (column.index >= b.keysyms_per_keycode || !reachable(b, column.modifiers)) continue;
        for (int k = 0; k < keys; ++k) {
            const int keycode = b.min_keycode + k;
            if (symbol_at(b, keycode, column.index) == keysym) {
                return KeyMapping{static_cast<KeyCode>(keycode), column.modifiers};
            }
        }
    }
    return std::nullopt;
}

} // namespace x11

Result<uint32_t> inject_key(Backend& b, uint32_t keysym, bool press) {
    if (!b.xtest) return no_xtest(b);
    auto mapped = press ? map_press(b, keysym) : map_keysym(b, keysym);
    if (!mapped) return std::move(mapped).error();
    const x11::KeyMapping key = *mapped;

    std::vector<Event> events;
    if (press) {
        press_key(b, key, is_character_keysym(keysym), events);
    } else {
        release_key(b, key, events);
    }
    if (Status sent = send_events(b, events, "key"); !sent) return std::move(sent).error();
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
    std::vector<Event> events;
    for (const auto& [code, modifiers] : b.held_keys)
        add_key(events, code, false);
    // A modifier whose key the viewer held went up with the held keys.
    for (int m = 0; m < x11::kModifierCount; ++m) {
        if (b.modifier_holds[m] > 0 && !held_as_own_key(b, m)) add_key(events, b.modifier_codes[m], false);
        b.modifier_holds[m] = 0;
    }
    b.held_keys.clear();
    for (unsigned i = 0; i < kButtonCount; ++i) {
        if (b.held_buttons & (1u << i)) events.push_back({Event::Button, i + 1, false});
    }
    b.held_buttons = 0;
    if (events.empty()) return 0;
    return static_cast<uint32_t>(send_batch(b, events));
}

} // namespace vesk::capture

// The X11 backend: one connection to an X display, its screen, the shared-memory image that grabs
// reuse, and the input state that injection keeps between calls. Used only under the capture lock,
// or privately by one probe.
#pragma once

#include "capture/backend.h"
#include "capture/hold_ledger.h"
#include "capture/x11/x_errors.h"
#include "capture/x11/xlib.h"

#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::capture {

namespace x11 {

// The modifiers a key of the keyboard map may need: 1 Shift (level 2), 2 ISO_Level3_Shift (level 3).
inline constexpr int kModifierCount = 2;
inline constexpr uint8_t kShift = 1;
inline constexpr uint8_t kLevel3 = 2;

struct KeyMapping {
    KeyCode code = 0;
    uint8_t modifiers = 0;
    uint32_t same_under = 1; // bit L: the key types the same symbol with the level set L down
};

struct ScreenSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The screen of a grab, in the shared segment; absent until the first grab, rebuilt on a size change.
struct ShmImage {
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    bool attached = false; // the server has the segment too
};

// The X server's reports of what was drawn on the screen (DAMAGE), gathered between grabs. Reports taken
// by a look are the ones the next grab fetches; those that come in later wait for the next look, so
// that a grab never covers more than the caller was told.
struct DamageReports {
    Damage damage = 0; // none: the server offers no reports, and every grab fetches the whole screen
    int event_base = 0;
    std::optional<ScreenRect> looked; // told by a look, not yet fetched
    std::optional<ScreenRect> unseen; // come in since the last look
    bool came_in = false;             // a report came in since the last look
    bool followed = false;            // a look came since the last grab
    // The buffer the last grab filled and the screen size it had: a grab into the same buffer after a
    // look writes only what was drawn.
    const uint8_t* buffer = nullptr;
    size_t length = 0;
    ScreenSize size;
};

} // namespace x11

struct Backend {
    Display* display = nullptr;
    std::string name; // the display as it was named, for messages
    int screen = 0;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    x11::ErrorTrap trap;
    std::optional<x11::ScreenSize> size; // as last read; dropped when the root window reports a change

    bool xtest = false;
    bool shm = false; // XShm offered and not yet seen failing on this display
    int shm_opcode = 0;
    x11::ShmImage shm_image;
    x11::DamageReports damage;

    // The keyboard map as read at load: keysyms_per_keycode columns for each key code from min_keycode.
    int min_keycode = 0;
    int keysyms_per_keycode = 0;
    std::vector<KeySym> keymap;
    std::array<KeyCode, x11::kModifierCount> modifier_codes{}; // 0 where the map has no such key

    std::unordered_map<uint32_t, x11::KeyMapping> key_cache;
    HoldLedger ledger; // over modifier_codes, made when the map is read
    // Key codes without symbols in the map read at load, highest first: a character that no key carries
    // is bound to one of them for its press. bound: the keysym each one types now; kept: the released
    // bindings, oldest first, that stay for a press of the same character until they are needed.
    std::vector<KeyCode> spare_codes;
    std::map<KeyCode, KeySym> bound;
    std::vector<KeyCode> kept;
    uint32_t held_buttons = 0;
};

namespace x11 {

// "capture_failed" once the connection broke, else success.
Status check_connection(const Backend& backend);

// The root window's size, asked of the server.
Result<ScreenSize> read_screen_size(Backend& backend);
// The same, asked again only after the root window reported a change (and at first use).
Result<ScreenSize> screen_size(Backend& backend);

// Where the map holds the keysym, or a keysym of the same character, with the modifiers its level
// needs; nullopt when no key types it.
std::optional<KeyMapping> find_key(const Backend& backend, KeySym keysym);

// Gives every spare key code bound for a character back to the map.
void unbind_spares(Backend& backend);

void free_shm_image(Backend& backend);

// Asks the server for reports of drawing on the root window, where it offers them.
void start_damage_reports(Backend& backend);
// Takes in one event of the connection: a damage report widens what was drawn, a change of the root
// window's size forgets the size read before. Other events are dropped.
void take_event(Backend& backend, const XEvent& event);
// Takes in every event that has arrived.
void take_events(Backend& backend);

} // namespace x11

} // namespace vesk::capture

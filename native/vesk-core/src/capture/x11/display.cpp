// Opening an X display as a capture backend, describing its screen and probing the seat.
#include "capture/x11/x11_backend.h"
#include "platform/env.h"

#include <algorithm>

namespace vesk::capture {
namespace {

CallError no_display_named() {
    return {"no_desktop",
            "no X display was named: the display param is empty and DISPLAY is not set. A "
            "session with no X server - a service, or a text console - has no screen to share."};
}

CallError cannot_open(const std::string& name) {
    return {"no_desktop", "X display " + name +
                              " could not be opened: no X server answers there, or it does not let this "
                              "user in, so there is no screen to share."};
}

bool true_colour(const Visual* visual) {
    return visual->c_class == TrueColor || visual->c_class == DirectColor;
}

// The keyboard map as it stands at load; like the key cache it is not refreshed while the backend lives.
void read_keyboard(Backend& b) {
    int max_keycode = 0;
    XDisplayKeycodes(b.display, &b.min_keycode, &max_keycode);
    const int count = max_keycode - b.min_keycode + 1;
    if (count <= 0) return;
    KeySym* map =
        XGetKeyboardMapping(b.display, static_cast<KeyCode>(b.min_keycode), count, &b.keysyms_per_keycode);
    if (map == nullptr) {
        b.keysyms_per_keycode = 0;
        return;
    }
    b.keymap.assign(map, map + static_cast<size_t>(count) * b.keysyms_per_keycode);
    XFree(map);
    const auto unshifted = [&](KeySym keysym) -> KeyCode {
        const auto key = x11::find_key(b, keysym);
        return key && key->modifiers == 0 ? key->code : 0;
    };
    b.modifier_codes[0] = unshifted(XK_Shift_L) ? unshifted(XK_Shift_L) : unshifted(XK_Shift_R);
    b.modifier_codes[1] = unshifted(XK_ISO_Level3_Shift);
    b.ledger = HoldLedger(
        {{b.modifier_codes[0], b.modifier_codes[0], true}, {b.modifier_codes[1], b.modifier_codes[1], true}});
    for (int code = max_keycode; code >= b.min_keycode; --code) {
        const auto row =
            b.keymap.begin() + static_cast<ptrdiff_t>(code - b.min_keycode) * b.keysyms_per_keycode;
        if (std::all_of(row, row + b.keysyms_per_keycode, [](KeySym s) { return s == NoSymbol; }))
            b.spare_codes.push_back(static_cast<KeyCode>(code));
    }
}

} // namespace

Result<BackendHandle> load_backend(const std::optional<std::string>& display, uint64_t window) {
    if (window != 0) {
        return CallError{"window_not_supported",
                         "the Linux client shares the whole screen rather than one window"};
    }
    const std::optional<std::string> name = display ? display : platform::env_text("DISPLAY");
    if (!name) return no_display_named();
    Display* connection = XOpenDisplay(name->c_str());
    if (connection == nullptr) return cannot_open(*name);

    BackendHandle backend(new Backend);
    Backend& b = *backend;
    b.display = connection;
    b.name = *name;
    x11::watch(connection, &b.trap);
    b.screen = DefaultScreen(connection);
    b.root = RootWindow(connection, b.screen);
    b.visual = DefaultVisual(connection, b.screen);
    b.depth = DefaultDepth(connection, b.screen);
    if (!true_colour(b.visual)) {
        return CallError{"capture_failed", "X display " + b.name +
                                               " has no true-colour screen, so its pixels cannot be read as "
                                               "red, green and blue"};
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    b.xtest = XTestQueryExtension(connection, &event_base, &error_base, &major, &minor);
    int shm_event = 0, shm_error = 0;
    b.shm = XShmQueryExtension(connection) &&
            XQueryExtension(connection, "MIT-SHM", &b.shm_opcode, &shm_event, &shm_error);
    XSelectInput(connection, b.root, StructureNotifyMask);
    x11::start_damage_reports(b);
    read_keyboard(b);
    if (Status alive = x11::check_connection(b); !alive) return std::move(alive).error();
    return backend;
}

void free_backend(Backend* backend) {
    if (backend == nullptr) return;
    x11::free_shm_image(*backend);
    if (backend->display) {
        x11::unbind_spares(*backend);
        XCloseDisplay(backend->display);
        x11::unwatch(backend->display, &backend->trap);
    }
    delete backend;
}

namespace x11 {

Status check_connection(const Backend& b) {
    if (!b.trap.lost) return success();
    return CallError{"capture_failed",
                     "X display " + b.name + " closed the connection, so its screen cannot be used any more"};
}

Result<ScreenSize> read_screen_size(Backend& b) {
    if (Status alive = check_connection(b); !alive) return std::move(alive).error();
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(b.display, b.root, &root, &x, &y, &width, &height, &border, &depth)) {
        if (Status alive = check_connection(b); !alive) return std::move(alive).error();
        return CallError{"capture_failed", "XGetGeometry: X display " + b.name +
                                               " did not describe its screen (X error " +
                                               std::to_string(b.trap.last_code.load()) + ")"};
    }
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
        return CallError{"no_desktop", "X display " + b.name + " reported a " + std::to_string(width) + "x" +
                                           std::to_string(height) +
                                           " screen. A display without a screen has nothing to share."};
    }
    b.size = ScreenSize{static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return *b.size;
}

Result<ScreenSize> screen_size(Backend& b) {
    // The root window reports its own resizing; between resizes the size needs no round trip.
    if (b.size) take_events(b);
    if (Status alive = check_connection(b); !alive) return std::move(alive).error();
    if (b.size) return *b.size;
    return read_screen_size(b);
}

} // namespace x11

Result<ScreenInfo> screen_info(Backend& backend) {
    auto size = x11::read_screen_size(backend);
    if (!size) return std::move(size).error();
    ScreenInfo info;
    info.width = size->width;
    info.height = size->height;
    info.depth = backend.depth;
    return info;
}

bool can_inject(const Backend& backend) {
    return backend.xtest;
}

std::string cannot_inject_reason(const Backend& backend) {
    return "X display " + backend.name + " gave no XTEST, so the screen can be shown but not clicked";
}

} // namespace vesk::capture

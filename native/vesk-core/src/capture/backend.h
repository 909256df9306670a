// The screen-capture backend as the capture methods see it. One implementation per platform:
// win32/ (GDI and SendInput) and x11/ (XShm or XGetImage, XTest). Every function here runs under the
// capture lock when it touches the installed backend; probe_capture uses a backend of its own.
#pragma once

#include "call_error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vesk::capture {

// The platform's own names, reported by capture.start, capture.state and capture.probe.
#if defined(_WIN32)
inline constexpr const char* kBackendName = "win32";
#else
inline constexpr const char* kBackendName = "x11";
#endif

// One loaded backend with the input state it keeps between calls (key cache, held keys and buttons,
// modifier holds). Defined by the platform's implementation.
struct Backend;

// Releases everything the backend holds, without sending release events.
void free_backend(Backend* backend);

struct BackendDeleter {
    void operator()(Backend* backend) const { free_backend(backend); }
};
using BackendHandle = std::unique_ptr<Backend, BackendDeleter>;

// The description of the desktop a grab copies.
struct ScreenInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t bits_per_pixel = 32;
    const char* byte_order = "LSBFirst";
    uint32_t red_mask = 0xff0000;
    uint32_t green_mask = 0xff00;
    uint32_t blue_mask = 0xff;
};

// What a grab did: copied the frame (bytes = width x height x 4 written), or found the buffer too
// small (bytes = the size needed; the buffer is untouched).
struct GrabOutcome {
    bool copied = false;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t bytes = 0;
};

// display: a non-empty text or nullopt; window: 0 for none.
Result<BackendHandle> load_backend(const std::optional<std::string>& display, uint64_t window);

Result<ScreenInfo> screen_info(Backend& backend);

// Writes into the buffer only when the outcome is copied: red, green, blue, 255 per pixel, rows top-down.
Result<GrabOutcome> grab_frame(Backend& backend, uint8_t* buffer, size_t length);

// A rectangle of the screen, in screen pixels.
struct ScreenRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// What the screen's own reports of drawing say since the last grab. Without such reports (GDI, or an
// X server without DAMAGE) reported is false and the caller compares whole frames as before.
struct DamageLook {
    bool reported = false;
    std::optional<ScreenRect> area; // the bounding box drawn since the last grab; none: nothing was
    bool quiet = false;             // no report came in since the look before
};

// Takes the reports that came in, and lets the next grab into the buffer of the grab before write only
// the area this look answers (the rest of that buffer is the caller's to leave as the grab left it).
Result<DamageLook> look_at_damage(Backend& backend);

// Whether this backend can inject input (on Windows: it holds SendInput).
bool can_inject(const Backend& backend);

// Why a loaded backend that cannot inject input can still show the screen (the probe's reason).
std::string cannot_inject_reason(const Backend& backend);

// What capture and input injection could do on this seat: can_share, can_inject and, as they apply,
// width, height, depth and reason. Never fails. probe_backend answers for a backend already loaded (or
// its loading error), and releases it before answering.
Json probe_capture();
Json probe_backend(Result<BackendHandle> loaded);

// Injects one key; answers the key code that was used.
Result<uint32_t> inject_key(Backend& backend, uint32_t keysym, bool press);

// Injects a pointer move with the button mask (0..255); x and y are never negative.
Status inject_pointer(Backend& backend, int32_t x, int32_t y, uint32_t buttons);

// Lets go of every held key, modifier and button; answers the number of release events accepted.
uint32_t release_all(Backend& backend);

} // namespace vesk::capture

// A capture backend with no display behind it, for fuzzing the core's methods: a small desktop whose grab
// paints a gradient, and an input side that only keeps count of what is held. Nothing reaches a real X
// server, whatever display a fuzzed capture.start names.
#include "capture/backend.h"

#include <set>

namespace vesk::capture {

struct Backend {
    std::string display;
    std::set<uint32_t> heldKeys;
    uint32_t heldButtons = 0;
};

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

// Latin-1, the function keys and Unicode keysyms: about what a real keyboard map answers.
bool known(uint32_t keysym) {
    return (keysym >= 0x20 && keysym <= 0xff) || (keysym >= 0xfe00 && keysym <= 0xffff) ||
           (keysym >= 0x1000100 && keysym <= 0x110ffff);
}

} // namespace

void free_backend(Backend* backend) {
    delete backend;
}

Result<BackendHandle> load_backend(const std::optional<std::string>& display, uint64_t window) {
    if (window != 0) return CallError{"window_not_supported", "the fake desktop has no windows"};
    BackendHandle backend(new Backend);
    backend->display = display.value_or(":fuzz");
    return backend;
}

Result<ScreenInfo> screen_info(Backend&) {
    return ScreenInfo{kWidth, kHeight, 24};
}

Result<GrabOutcome> grab_frame(Backend&, uint8_t* buffer, size_t length) {
    constexpr uint64_t needed = uint64_t(kWidth) * kHeight * 4;
    if (length < needed) return GrabOutcome{false, kWidth, kHeight, needed};
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = buffer + (size_t(y) * kWidth + x) * 4;
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 5);
            p[2] = 0x80;
            p[3] = 255;
        }
    return GrabOutcome{true, kWidth, kHeight, needed};
}

// The fake desktop reports no drawing: every grab paints it whole.
Result<DamageLook> look_at_damage(Backend&) {
    return DamageLook{};
}

bool can_inject(const Backend&) {
    return true;
}

std::string cannot_inject_reason(const Backend&) {
    return {};
}

Result<uint32_t> inject_key(Backend& b, uint32_t keysym, bool press) {
    if (!known(keysym)) return CallError{"unknown_keysym", "the fake desktop has no key for this keysym"};
    if (press)
        b.heldKeys.insert(keysym);
    else
        b.heldKeys.erase(keysym);
    return keysym & 0xff;
}

Status inject_pointer(Backend& b, int32_t, int32_t, uint32_t buttons) {
    b.heldButtons = buttons & 0x7;
    return success();
}

uint32_t release_all(Backend& b) {
    const auto released = uint32_t(b.heldKeys.size()) + uint32_t(__builtin_popcount(b.heldButtons));
    b.heldKeys.clear();
    b.heldButtons = 0;
    return released;
}

} // namespace vesk::capture

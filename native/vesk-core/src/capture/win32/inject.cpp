// Keys, pointer moves, buttons and the wheel through SendInput, with the input the backend holds.
#include "capture/keysym_kinds.h"
#include "capture/win32/keymap.h"

#include <algorithm>
#include <chrono>
#include <cmath>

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

// The Shift keys the viewer may hold as keys of its own work as the ledger's modifier 0.
int works_as(uint16_t vk) {
    return vk == VK_LSHIFT || vk == VK_RSHIFT ? 0 : -1;
}

// The key a press types: a lower-case letter while the viewer holds Shift is its capital.
Result<KeyMapping> map_press(Backend& b, uint32_t keysym) {
    if (const auto capital = latin1_capital(keysym); capital && b.ledger.viewer_holds(0))
        return map_keysym(b, uint32_t(*capital));
    return map_keysym(b, keysym);
}

std::vector<INPUT> key_events(const KeySteps& steps) {
    std::vector<INPUT> events;
    for (const KeyStep& step : steps)
        events.push_back(key_event(uint16_t(step.code), 0, step.flags | (step.press ? 0 : KEYEVENTF_KEYUP)));
    return events;
}

struct RepeatTiming {
    std::chrono::milliseconds delay;
    std::chrono::milliseconds interval;
};

// This machine's keyboard delay (0 to 3: 250 ms to 1 s) and speed (0 to 31: about 2.5 to 30 repeats a
// second); Windows' defaults, 1 and 31, where they cannot be read.
RepeatTiming repeat_timing(const Backend& b) {
    UINT delay = 1;
    DWORD speed = 31;
    if (b.SystemParametersInfoW) {
        if (!b.SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0)) delay = 1;
        if (!b.SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0)) speed = 31;
    }
    const double per_second = 2.5 + std::min<DWORD>(speed, 31) * 27.5 / 31;
    return {std::chrono::milliseconds(250 * (1 + std::min<UINT>(delay, 3))),
            std::chrono::milliseconds(std::lround(1000 / per_second))};
}

void stop_repeat(Backend& b) {
    if (b.repeat) b.repeat->stop();
    b.repeating.reset();
}

// The newest key pressed repeats as the key-down event its press sent.
void repeat_press(Backend& b, uint32_t id, INPUT down) {
    if (!b.repeat) b.repeat = std::make_shared<KeyRepeat>(*b.clock);
    const RepeatTiming timing = repeat_timing(b);
    b.repeat->start([send = b.SendInput, down]() mutable { send(1, &down, sizeof(INPUT)); }, timing.delay,
                    timing.interval);
    b.repeating = id;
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
    if (keysym == kLevel3Shift) {
        if (press) stop_repeat(b);
        return 0u;
    }
    auto mapped = press ? map_press(b, keysym) : map_keysym(b, keysym);
    if (!mapped) return std::move(mapped).error();
    const KeyMapping m = *mapped;

    std::vector<INPUT> events;
    std::optional<INPUT> down; // the press's own key-down, which a held key repeats
    uint32_t id = m.code;
    if (m.kind == kUnicodeChar) {
        id |= kUnicodeRepeat;
        if (!press) {
            if (b.repeating == id) stop_repeat(b);
            return uint32_t(m.code);
        }
        events = key_events(b.ledger.press_elsewhere());
        down = key_event(0, m.code, KEYEVENTF_UNICODE);
        events.push_back(*down);
    } else {
        const DWORD extended = m.kind == kExtendedKey ? KEYEVENTF_EXTENDEDKEY : 0;
        if (press) {
            events = key_events(b.ledger.press({m.code, extended, m.modifiers, is_character_keysym(keysym),
                                                m.same_under, works_as(m.code)}));
            down = key_event(m.code, 0, extended);
        } else {
            events = key_events(b.ledger.release(m.code, extended, m.modifiers));
        }
    }
    // No repeat may follow a release; a press repeats once it is sent.
    if (press || b.repeating == id) stop_repeat(b);
    if (events.empty()) return uint32_t(m.code);
    if (auto sent = send_inputs(b.SendInput, events, "key"); !sent) return std::move(sent).error();
    if (down) repeat_press(b, id, *down);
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
    stop_repeat(b);
    std::vector<INPUT> events = key_events(b.ledger.release_all());
    for (const Button& button : kButtons) {
        if (b.held_buttons & button.bit) events.push_back(mouse_event(0, 0, 0, button.release));
    }
    b.held_buttons = 0;
    if (events.empty()) return 0;
    const UINT accepted = b.SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
    return std::min<uint32_t>(accepted, static_cast<uint32_t>(events.size()));
}

} // namespace vesk::capture

/*
 * Fake entries for the capture backend's function table. Each fake keeps its state in a
 * function-local static that its accessor returns, so a plain function pointer can still reach
 * that state. FakeSeat::SetUp resets every one of those statics and fills the layout. It then
 * points a fresh backend's SendInput, layout, keyboard-parameter and metrics entries at the fakes,
 * and runs its repeats on the test's clock. recording_send_input turns each call's INPUT records
 * into text through describe, key and mouse, and taken drains that log; load_real_backend loads
 * the real backend instead.
 */
#include "fakes.h"

#include <cstdio>
#include <utility>

namespace vesk::test {

// The vk, scan code and flags are printed in hex with %#x, and 64 bytes holds the longest line
// that values of these widths can give.
std::string key(uint16_t vk, DWORD flags, uint16_t scan) {
    char line[64];
    std::snprintf(line, sizeof line, "key vk=%#x scan=%#x flags=%#lx", unsigned(vk), unsigned(scan),
                  static_cast<unsigned long>(flags));
    return line;
}

// Motion and wheel data are printed as signed decimals, because relative moves and wheel steps can
// be negative; flags are printed in hex.
std::string mouse(LONG dx, LONG dy, LONG data, DWORD flags) {
    char line[80];
    std::snprintf(line, sizeof line, "mouse dx=%ld dy=%ld data=%ld flags=%#lx", long(dx), long(dy),
                  long(data), static_cast<unsigned long>(flags));
    return line;
}

// Any type other than keyboard or mouse shows only its number. A nonzero time or extra info
// appends a marker, so such a record never equals a line built by key or mouse.
std::string describe(const INPUT& in) {
    std::string line;
    ULONG_PTR extra = 0;
    DWORD time = 0;
    if (in.type == INPUT_KEYBOARD) {
        line = key(in.ki.wVk, in.ki.dwFlags, in.ki.wScan);
        extra = in.ki.dwExtraInfo;
        time = in.ki.time;
    } else if (in.type == INPUT_MOUSE) {
        line = mouse(in.mi.dx, in.mi.dy, static_cast<LONG>(in.mi.mouseData), in.mi.dwFlags);
        extra = in.mi.dwExtraInfo;
        time = in.mi.time;
    } else {
        line = "type " + std::to_string(in.type);
    }
    if (time != 0 || extra != 0) line += " time/extra set";
    return line;
}

SendLog& send_log() {
    static SendLog log;
    return log;
}

// Every event of the call is logged, including those it then refuses. If accept is count or more,
// the whole call succeeds; otherwise the call sets error as the last error and returns accept, so
// accept 1 with 3 events returns 1.
UINT WINAPI recording_send_input(UINT count, LPINPUT inputs, int size) {
    SendLog& log = send_log();
    log.record_size = size;
    Events events;
    for (UINT i = 0; i < count; ++i)
        events.push_back(describe(inputs[i]));
    log.calls.push_back(events);
    if (log.accept >= count) return count;
    SetLastError(log.error);
    return log.accept;
}

FakeLayout& fake_layout() {
    static FakeLayout layout;
    return layout;
}

// Counts lookups and keeps the layout handle it was asked with, so a test can check that the
// backend passes on what GetKeyboardLayout gave; a character missing from keys answers -1.
SHORT WINAPI fake_vk_key_scan(WCHAR ch, HKL layout) {
    FakeLayout& f = fake_layout();
    ++f.lookups;
    f.asked_with = layout;
    const auto found = f.keys.find(ch);
    return found == f.keys.end() ? SHORT(-1) : found->second;
}

// Records which thread's layout was asked for, and answers kFakeLayoutHandle whatever the thread.
HKL WINAPI fake_keyboard_layout(DWORD thread) {
    fake_layout().thread_asked = thread;
    return kFakeLayoutHandle;
}

// Builds a VkKeyScanExW-style answer from the key plus Shift (0x100), Ctrl (0x200) and Alt
// (0x400). It returns the first character in keys that matches in the low 11 bits, so bits above
// Alt are ignored: vk 'E' with Ctrl and Alt down gives 0x645, which matches the euro sign's
// 0x0e45. If keys has no match, also is tried, and otherwise nothing is typed.
int WINAPI fake_to_unicode(UINT vk, UINT, const BYTE* state, LPWSTR typed, int size, UINT, HKL) {
    SHORT answer = SHORT(vk);
    if (state[VK_SHIFT] & 0x80) answer |= 0x100;
    if (state[VK_CONTROL] & 0x80) answer |= 0x200;
    if (state[VK_MENU] & 0x80) answer |= 0x400;
    const FakeLayout& f = fake_layout();
    for (const auto& [ch, v] : f.keys) {
        if ((v & 0x7ff) == answer && size > 0) {
            typed[0] = ch;
            return 1;
        }
    }
    if (const auto found = f.also.find(answer); found != f.also.end() && size > 0) {
        typed[0] = found->second;
        return 1;
    }
    return 0;
}

FakeKeyboard& fake_keyboard() {
    static FakeKeyboard keyboard;
    return keyboard;
}

// Only the two keyboard queries are answered, the delay written as a UINT and the speed as a
// DWORD; every other action fails.
BOOL WINAPI fake_system_parameters(UINT action, UINT, PVOID value, UINT) {
    if (action == SPI_GETKEYBOARDDELAY)
        *static_cast<UINT*>(value) = fake_keyboard().delay;
    else if (action == SPI_GETKEYBOARDSPEED)
        *static_cast<DWORD*>(value) = fake_keyboard().speed;
    else
        return FALSE;
    return TRUE;
}

FakeDesktop& fake_desktop() {
    static FakeDesktop desktop;
    return desktop;
}

// Only the four virtual-screen indices are faked, and every other metric reads 0.
int WINAPI fake_system_metrics(int index) {
    const FakeDesktop& d = fake_desktop();
    switch (index) {
    case SM_XVIRTUALSCREEN:
        return d.x;
    case SM_YVIRTUALSCREEN:
        return d.y;
    case SM_CXVIRTUALSCREEN:
        return d.width;
    case SM_CYVIRTUALSCREEN:
        return d.height;
    default:
        return 0;
    }
}

// These statics outlive a test, so each one is reset before the next test fills it.
void FakeSeat::SetUp() {
    send_log() = SendLog{};
    fake_desktop() = FakeDesktop{};
    fake_layout() = FakeLayout{};
    // A lowercase letter maps to its key with no shift bits, because the letter keys' virtual-key
    // codes are the uppercase ASCII codes; an uppercase letter adds Shift's 0x100.
    for (WCHAR c = 'a'; c <= 'z'; ++c)
        fake_layout().keys[c] = SHORT(c - 'a' + 'A');
    for (WCHAR c = 'A'; c <= 'Z'; ++c)
        fake_layout().keys[c] = SHORT(0x100 | c);
    // Ctrl+Alt+E, with a shift-state bit above Alt that the backend must not press.
    fake_layout().keys[0x20ac] = SHORT(0x0e00 | 'E');
    // Symbols on the keys of a US layout, bare and with Shift, and @ on AltGr (Ctrl+Alt) as in Germany.
    const std::pair<WCHAR, SHORT> symbols[] = {
        {'/', VK_OEM_2},    {'?', 0x100 | VK_OEM_2},    {'1', '1'},          {'!', 0x100 | '1'},
        {'=', VK_OEM_PLUS}, {'+', 0x100 | VK_OEM_PLUS}, {'@', 0x0600 | 'Q'}, {' ', VK_SPACE},
    };
    for (const auto& [ch, v] : symbols)
        fake_layout().keys[ch] = v;

    // Shift+Space matches no entry of keys, so ToUnicodeEx finds its space here.
    fake_layout().also[0x100 | VK_SPACE] = ' ';
    fake_keyboard() = FakeKeyboard{};

    // The Backend is built directly, so no library is loaded and only the entries set below point
    // to functions.
    backend.reset(new capture::Backend{});
    backend->clock = &clock;
    backend->ToUnicodeEx = fake_to_unicode;
    backend->SystemParametersInfoW = fake_system_parameters;
    backend->SendInput = recording_send_input;
    backend->VkKeyScanExW = fake_vk_key_scan;
    backend->GetKeyboardLayout = fake_keyboard_layout;
    backend->GetSystemMetrics = fake_system_metrics;
}

// The vector is cleared after the move because a moved-from vector is valid but unspecified; the
// next look then sees only later calls.
std::vector<Events> FakeSeat::taken() {
    std::vector<Events> calls = std::move(send_log().calls);
    send_log().calls.clear();
    return calls;
}

// Uses the arguments of an accepted load: no display and window 0. A failed load is recorded
// without ending the test, and the null handle returned lets the caller's ASSERT_TRUE stop it.
capture::BackendHandle load_real_backend() {
    auto loaded = capture::load_backend(std::nullopt, 0);
    if (!loaded) {
        ADD_FAILURE() << loaded.error().code << ": " << loaded.error().message;
        return nullptr;
    }
    return std::move(loaded).value();
}

} // namespace vesk::test

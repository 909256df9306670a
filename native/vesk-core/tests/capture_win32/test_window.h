// A topmost borderless window of one colour, made with plain Win32 calls, for grabs to find on screen.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <chrono>
#include <functional>
#include <ostream>
#include <vector>
#include <windows.h>

namespace vesk::test {

class ColourWindow {
public:
    ColourWindow(RECT area, COLORREF colour);
    ~ColourWindow();
    ColourWindow(const ColourWindow&) = delete;
    ColourWindow& operator=(const ColourWindow&) = delete;

    HWND handle() const { return _window; }

private:
    HWND _window = nullptr;
    HBRUSH _brush = nullptr;
};

// The keyboard messages (WM_KEYDOWN, WM_KEYUP, WM_CHAR) every ColourWindow received, with their wParam.
struct KeyMessage {
    UINT message;
    WPARAM code;
    bool operator==(const KeyMessage&) const = default;
};
void PrintTo(const KeyMessage& m, std::ostream* out);
std::vector<KeyMessage>& key_messages();

// Handles the thread's pending window messages.
void pump_messages();

// Pumps messages until done() holds or the deadline passes; answers done()'s last value.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds deadline = std::chrono::seconds(5));

// Whether Shift, Ctrl, Alt and both Windows keys read as up. A test that types waits for this first: a
// modifier still held would turn its letters into shortcuts.
bool modifiers_up();

} // namespace vesk::test

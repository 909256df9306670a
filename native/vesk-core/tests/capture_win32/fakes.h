// Stand-ins for single entries of the Windows backend's function table, so that the tests see the exact
// INPUT records, layout lookups and desktop metrics the backend works with.
#pragma once

#include "capture/win32/win32_backend.h"
#include "core_manual_clock.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {

// Events as readable lines: "key vk=0x10 scan=0x0 flags=0x0", "mouse dx=0 dy=0 data=120 flags=0x800".
std::string describe(const INPUT& input);
std::string key(uint16_t vk, DWORD flags = 0, uint16_t scan = 0);
std::string mouse(LONG dx, LONG dy, LONG data, DWORD flags);

using Events = std::vector<std::string>;

// What the recording SendInput saw, and how many events of a call it accepts.
struct SendLog {
    std::vector<Events> calls;
    UINT accept = UINT_MAX;
    DWORD error = 0; // the last-error code a short count leaves
    int record_size = 0;
};
SendLog& send_log();
UINT WINAPI recording_send_input(UINT count, LPINPUT inputs, int size);

// A keyboard layout of the test's choosing: character -> VkKeyScanExW's answer (absent: -1). ToUnicodeEx
// answers the character of a key and shift state from keys, or else from also.
struct FakeLayout {
    std::map<WCHAR, SHORT> keys;
    std::map<SHORT, WCHAR> also;
    int lookups = 0;
    HKL asked_with = nullptr;
    DWORD thread_asked = 0xffffffff;
};
FakeLayout& fake_layout();
inline const HKL kFakeLayoutHandle = reinterpret_cast<HKL>(0x04090409);
SHORT WINAPI fake_vk_key_scan(WCHAR ch, HKL layout);
HKL WINAPI fake_keyboard_layout(DWORD thread);
int WINAPI fake_to_unicode(UINT vk, UINT scan, const BYTE* state, LPWSTR typed, int size, UINT flags,
                           HKL layout);

// The keyboard delay and speed that SystemParametersInfoW reports: 250 ms, then 30 a second.
struct FakeKeyboard {
    UINT delay = 0;
    DWORD speed = 31;
};
FakeKeyboard& fake_keyboard();
BOOL WINAPI fake_system_parameters(UINT action, UINT param, PVOID value, UINT ini);

// The virtual-desktop rectangle GetSystemMetrics reports: x, y, width, height.
struct FakeDesktop {
    int x = 0, y = 0, width = 1025, height = 513;
};
FakeDesktop& fake_desktop();
int WINAPI fake_system_metrics(int index);

// A backend with no libraries whose input goes to the recorder, on a 1025 x 513 desktop with a layout
// that types a to z bare, A to Z with Shift, the euro sign and @ with Ctrl+Alt, / 1 = bare and ? ! +
// with Shift on their US keys, and a space with or without Shift; its key repeats run on the test's clock.
class FakeSeat : public ::testing::Test {
protected:
    void SetUp() override;

    // The calls SendInput received since the last look.
    std::vector<Events> taken();

    CoreManualClock clock;
    capture::BackendHandle backend;
};

// The real backend, loaded as capture.start does.
capture::BackendHandle load_real_backend();

} // namespace vesk::test

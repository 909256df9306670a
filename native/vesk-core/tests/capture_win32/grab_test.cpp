// Loading the Windows backend, describing the desktop, grabbing it, and the probe.
#include "capture/win32/win32_backend.h"
#include "fakes.h"
#include "test_window.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vector>

namespace vesk::test {
namespace {

using capture::BackendHandle;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Collects only an object's member names, so a test can check which fields an answer has while
// leaving out values that depend on the machine.
Json keys_of(const Json& object) {
    Json names = Json::array();
    for (const auto& [name, value] : object.items())
        names.push_back(name);
    return names;
}

// The real load binds every entry of the function table. A fresh backend also has an empty key
// cache, an idle ledger and no mouse button held.
TEST(Win32Backend, LoadsWithEveryFunctionBound) {
    BackendHandle b = load_real_backend();
    ASSERT_TRUE(b);
    for (const void* f :
         {(void*)b->GetDC, (void*)b->ReleaseDC, (void*)b->CreateCompatibleDC, (void*)b->DeleteDC,
          (void*)b->CreateCompatibleBitmap, (void*)b->SelectObject, (void*)b->DeleteObject, (void*)b->BitBlt,
          (void*)b->GetDeviceCaps, (void*)b->GetDIBits, (void*)b->GetSystemMetrics, (void*)b->SendInput,
          (void*)b->VkKeyScanExW, (void*)b->GetKeyboardLayout, (void*)b->SystemParametersInfoW,
          (void*)b->ToUnicodeEx}) {
        EXPECT_NE(f, nullptr);
    }
    EXPECT_TRUE(capture::can_inject(*b));
    EXPECT_THAT(b->key_cache, IsEmpty());
    EXPECT_TRUE(b->ledger.idle());
    EXPECT_EQ(b->held_buttons, 0u);
}

// Any display name that is set and not empty is refused with not_supported, even when a window is
// given, as with ':0' and window 7. Only an empty or absent name with window 0 loads; an empty or
// absent name with a nonzero window gives window_not_supported.
TEST(Win32Backend, DisplaysAndWindowsAreRefused) {
    const CallError not_supported{"not_supported",
                                  "Windows has one desktop, so there is no display name to select"};
    const CallError no_window{"window_not_supported",
                              "the Windows client shares the whole desktop rather than one window"};
    struct Case {
        std::optional<std::string> display;
        uint64_t window;
        std::optional<CallError> error;
    };
    const Case cases[] = {
        {"", 0, std::nullopt},    {std::nullopt, 0, std::nullopt}, {":0", 0, not_supported},
        {":0", 7, not_supported}, {std::nullopt, 5, no_window},    {"", 1, no_window},
    };
    for (const Case& c : cases) {
        auto loaded = capture::load_backend(c.display, c.window);
        if (c.error) {
            ASSERT_FALSE(loaded.ok()) << c.window;
            EXPECT_EQ(loaded.error(), *c.error);
        } else {
            EXPECT_TRUE(loaded.ok()) << c.window;
        }
    }
}

// The two names stand for gdi32 and user32. A file that cannot be loaded gives capture_failed with
// LoadLibraryExW's code. A library that loads but lacks an entry gives no_library naming that
// entry: kernel32 in gdi32's place lacks CreateCompatibleDC, and gdi32 in user32's place lacks
// GetDC.
TEST(Win32Backend, LibraryFailuresNameWhatWasMissing) {
    struct Case {
        const char* gdi32;
        const char* user32;
        CallError error;
    };
    const std::string absent = " is not exported by the Windows library that was loaded";
    const Case cases[] = {
        {"vesk-missing.dll",
         "user32.dll",
         {"capture_failed", "LoadLibraryExW: vesk-missing.dll could not be loaded (error 126)"}},
        {"gdi32.dll",
         "vesk-missing.dll",
         {"capture_failed", "LoadLibraryExW: vesk-missing.dll could not be loaded (error 126)"}},
        {"kernel32.dll", "user32.dll", {"no_library", "CreateCompatibleDC" + absent}},
        {"gdi32.dll", "gdi32.dll", {"no_library", "GetDC" + absent}},
    };
    for (const Case& c : cases) {
        auto loaded = capture::load_backend_libraries(c.gdi32, c.user32);
        ASSERT_FALSE(loaded.ok()) << c.gdi32 << " " << c.user32;
        EXPECT_EQ(loaded.error(), c.error);
    }
}

// Width and height are compared with the virtual screen, and depth with the screen's bits per
// pixel times its planes. The frame format is checked to be 32-bit, little-endian, with the red,
// green and blue masks.
TEST(Win32Backend, ScreenInfoDescribesTheVirtualDesktop) {
    BackendHandle b = load_real_backend();
    ASSERT_TRUE(b);
    auto info = capture::screen_info(*b);
    ASSERT_TRUE(info.ok()) << info.error().message;
    HDC screen = GetDC(nullptr);
    const int depth = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(info->width, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(info->height, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_EQ(info->depth, depth);
    EXPECT_GT(info->depth, 0);
    EXPECT_EQ(info->bits_per_pixel, 32);
    EXPECT_STREQ(info->byte_order, "LSBFirst");
    EXPECT_EQ(info->red_mask, 0xff0000u);
    EXPECT_EQ(info->green_mask, 0xff00u);
    EXPECT_EQ(info->blue_mask, 0xffu);

    // With the fake metrics, a desktop of negative height is refused, and the message quotes the
    // size and origin as reported, here 1920x-1 at -5,7.
    b->GetSystemMetrics = fake_system_metrics;
    fake_desktop() = FakeDesktop{-5, 7, 1920, -1};
    info = capture::screen_info(*b);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(),
              (CallError{"no_desktop",
                         "Windows reported a 1920x-1 desktop at -5,7. A session with no window station "
                         "- a service, or a disconnected remote shell - has no screen to share."}));
}

// RGB puts red in the lowest byte of the COLORREF. has_colour wants red, green, blue, then an
// opaque alpha in memory, so a frame with red and blue swapped fails it.
constexpr COLORREF kColour = RGB(0x12, 0x9a, 0xcd);

bool has_colour(const uint8_t* px) {
    return px[0] == 0x12 && px[1] == 0x9a && px[2] == 0xcd && px[3] == 255;
}

// A new window may take a while to be painted, so grabs repeat until the rectangle's centre,
// 140,80, shows the colour. The frame is indexed from the desktop's corner, four bytes a pixel,
// row after row.
TEST(Win32Grab, AWindowOfKnownColourComesBackInRgbOrder) {
    BackendHandle b = load_real_backend();
    ASSERT_TRUE(b);
    const RECT area{40, 30, 240, 130};
    ColourWindow window(area, kColour);

    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    std::vector<uint8_t> frame(size_t(width) * height * 4);
    auto at = [&](int x, int y) { return frame.data() + (size_t(y) * width + x) * 4; };
    capture::GrabOutcome outcome;
    const bool shown = wait_until([&] {
        auto grabbed = capture::grab_frame(*b, frame.data(), frame.size());
        if (!grabbed.ok()) return false;
        outcome = *grabbed;
        return has_colour(at(140, 80));
    });
    ASSERT_TRUE(shown) << "the test window never showed in a grab";
    EXPECT_TRUE(outcome.copied);
    EXPECT_EQ(outcome.width, width);
    EXPECT_EQ(outcome.height, height);
    EXPECT_EQ(outcome.bytes, frame.size());

    // Every pixel of the 200 x 100 rectangle must match, and the pixels just past each edge must
    // not; this shows the rows and columns are neither shifted nor flipped.
    int wrong = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x)
            wrong += !has_colour(at(x, y));
    }
    EXPECT_EQ(wrong, 0);
    // The rows run top-down from the desktop's corner: just outside the window is something else.
    EXPECT_FALSE(has_colour(at(area.left - 1, 80)));
    EXPECT_FALSE(has_colour(at(140, area.top - 1)));
    EXPECT_FALSE(has_colour(at(area.right, 80)));
    EXPECT_FALSE(has_colour(at(140, area.bottom)));
    // Every alpha byte in the frame must be 255, not only those inside the window.
    int opaque = 0;
    for (size_t i = 3; i < frame.size(); i += 4)
        opaque += frame[i] == 255;
    EXPECT_EQ(opaque, width * height);
}

// A buffer one byte short of width*height*4 gets no copy: the outcome reports the size needed, and
// every byte keeps its 0xab fill.
TEST(Win32Grab, ABufferOneByteShortIsTooSmallAndUntouched) {
    BackendHandle b = load_real_backend();
    ASSERT_TRUE(b);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const uint64_t needed = uint64_t(width) * height * 4;
    std::vector<uint8_t> buffer(needed - 1, 0xab);
    auto grabbed = capture::grab_frame(*b, buffer.data(), buffer.size());
    ASSERT_TRUE(grabbed.ok()) << grabbed.error().message;
    EXPECT_FALSE(grabbed->copied);
    EXPECT_EQ(grabbed->width, width);
    EXPECT_EQ(grabbed->height, height);
    EXPECT_EQ(grabbed->bytes, needed);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xab), std::ptrdiff_t(buffer.size()));

    // With 8 spare bytes, only the frame's own size is written and the tail keeps its fill.
    buffer.assign(needed + 8, 0xab);
    grabbed = capture::grab_frame(*b, buffer.data(), buffer.size());
    ASSERT_TRUE(grabbed.ok()) << grabbed.error().message;
    EXPECT_TRUE(grabbed->copied);
    EXPECT_EQ(grabbed->bytes, needed);
    EXPECT_EQ(std::count(buffer.begin() + needed, buffer.end(), 0xab), 8); // nothing past the frame
}

// GDI entries that log each call and pass it on to the real function, but for the one that is made to fail.
// A call that succeeds leaves a last-error code of its own behind, as real ones may, which the failure's
// message must not carry.
struct GdiLog {
    // A copy of the real table, which the logging entries forward to.
    capture::Backend real;
    // One line for each entry called, in call order.
    std::vector<std::string> calls;
    // Name of the entry made to fail; when empty, every entry passes.
    std::string failing;
};
GdiLog& gdi() {
    static GdiLog log;
    return log;
}
// This code is left as the last error after each successful call. It differs from every code that
// fails sets, so the expected messages show which call's code the backend read.
constexpr DWORD kLeftBehind = 1300;
// Logs the call, then fails only the named entry, setting the last error to 1400 plus the name's
// length: GetDC gives 1405, CreateCompatibleDC 1418, BitBlt 1406.
bool fails(const std::string& line, const std::string& name) {
    gdi().calls.push_back(line);
    if (gdi().failing != name) return false;
    SetLastError(1400 + DWORD(name.size())); // a code the message must carry
    return true;
}
// Sets kLeftBehind after the real call has returned, overwriting whatever code that call left.
template <typename R> R passed(R result) {
    SetLastError(kLeftBehind);
    return result;
}

HDC WINAPI log_GetDC(HWND w) {
    return fails("GetDC", "GetDC") ? nullptr : passed(gdi().real.GetDC(w));
}
int WINAPI log_ReleaseDC(HWND w, HDC dc) {
    return fails("ReleaseDC", "ReleaseDC") ? 0 : passed(gdi().real.ReleaseDC(w, dc));
}
HDC WINAPI log_CreateCompatibleDC(HDC dc) {
    return fails("CreateCompatibleDC", "CreateCompatibleDC") ? nullptr
                                                             : passed(gdi().real.CreateCompatibleDC(dc));
}
WINBOOL WINAPI log_DeleteDC(HDC dc) {
    return fails("DeleteDC", "DeleteDC") ? FALSE : passed(gdi().real.DeleteDC(dc));
}
// Logs the requested size, so the test sees whether the bitmap matches the desktop.
HBITMAP WINAPI log_CreateCompatibleBitmap(HDC dc, int w, int h) {
    const std::string line = "CreateCompatibleBitmap " + std::to_string(w) + "x" + std::to_string(h);
    return fails(line, "CreateCompatibleBitmap") ? nullptr
                                                 : passed(gdi().real.CreateCompatibleBitmap(dc, w, h));
}
HGDIOBJ WINAPI log_SelectObject(HDC dc, HGDIOBJ o) {
    return fails("SelectObject", "SelectObject") ? nullptr : passed(gdi().real.SelectObject(dc, o));
}
WINBOOL WINAPI log_DeleteObject(HGDIOBJ o) {
    return fails("DeleteObject", "DeleteObject") ? FALSE : passed(gdi().real.DeleteObject(o));
}
// Logs the destination, size, source origin and raster operation; the source origin shows where on
// the desktop the copy starts.
WINBOOL WINAPI log_BitBlt(HDC d, int x, int y, int w, int h, HDC s, int sx, int sy, DWORD rop) {
    char line[96];
    std::snprintf(line, sizeof line, "BitBlt %d,%d %dx%d from %d,%d rop %#lx", x, y, w, h, sx, sy,
                  static_cast<unsigned long>(rop));
    return fails(line, "BitBlt") ? FALSE : passed(gdi().real.BitBlt(d, x, y, w, h, s, sx, sy, rop));
}
// Logs the header the backend passes. rest sums fields that are expected to be zero, so one value
// shows whether all of them are.
int WINAPI log_GetDIBits(HDC dc, HBITMAP bm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info,
                         UINT usage) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    char line[160];
    std::snprintf(line, sizeof line,
                  "GetDIBits %u+%u size %lu %ldx%ld planes %u bits %u compression %lu rest %lu usage %u",
                  start, lines, static_cast<unsigned long>(h.biSize), long(h.biWidth), long(h.biHeight),
                  unsigned(h.biPlanes), unsigned(h.biBitCount), static_cast<unsigned long>(h.biCompression),
                  static_cast<unsigned long>(h.biSizeImage + h.biXPelsPerMeter + h.biYPelsPerMeter +
                                             h.biClrUsed + h.biClrImportant),
                  usage);
    return fails(line, "GetDIBits") ? 0
                                    : passed(gdi().real.GetDIBits(dc, bm, start, lines, bits, info, usage));
}

class Win32GrabSteps : public ::testing::Test {
protected:
    // A copy of the real table is kept first, so the logging wrappers swapped in below can still
    // reach the real GDI functions.
    void SetUp() override {
        backend = load_real_backend();
        ASSERT_TRUE(backend);
        gdi() = GdiLog{};
        gdi().real = *backend;
        backend->GetDC = log_GetDC;
        backend->ReleaseDC = log_ReleaseDC;
        backend->CreateCompatibleDC = log_CreateCompatibleDC;
        backend->DeleteDC = log_DeleteDC;
        backend->CreateCompatibleBitmap = log_CreateCompatibleBitmap;
        backend->SelectObject = log_SelectObject;
        backend->DeleteObject = log_DeleteObject;
        backend->BitBlt = log_BitBlt;
        backend->GetDIBits = log_GetDIBits;
        // A desktop reaching left of and above the primary monitor.
        backend->GetSystemMetrics = fake_system_metrics;
        // The desktop is 128 x 64 at -64,-32, so the blit has to start at that negative origin.
        fake_desktop() = FakeDesktop{-64, -32, 128, 64};
    }
    BackendHandle backend;
};

// Each case fails one entry and expects the calls up to that point, then the release of everything
// already taken, last taken first. The bitmap is deselected by a second SelectObject before
// DeleteObject, then the memory DC and finally the screen DC are released, while a GetDC failure
// leaves nothing to release. The message carries the failing call's code, not kLeftBehind. The
// case with no failure makes the same calls as a failing GetDIBits.
TEST_F(Win32GrabSteps, EveryStepIsReleasedInOrderWhateverFails) {
    const std::string bitmap = "CreateCompatibleBitmap 128x64";
    const std::string blit = "BitBlt 0,0 128x64 from -64,-32 rop 0xcc0020";
    // All 64 lines are read at 32 bits through a 40-byte header whose negative height asks for
    // top-down rows.
    const std::string read = "GetDIBits 0+64 size 40 128x-64 planes 1 bits 32 compression 0 rest 0 usage 0";
    struct Case {
        std::string failing;
        std::vector<std::string> calls;
        std::string message;
    };
    const Case cases[] = {
        {"GetDC", {"GetDC"}, "GetDC: this session has no screen device context (error 1405)"},
        {"CreateCompatibleDC",
         {"GetDC", "CreateCompatibleDC", "ReleaseDC"},
         "CreateCompatibleDC: no memory device context for the frame (error 1418)"},
        {"CreateCompatibleBitmap",
         {"GetDC", "CreateCompatibleDC", bitmap, "DeleteDC", "ReleaseDC"},
         "CreateCompatibleBitmap: no bitmap big enough for the desktop (error 1422)"},
        {"BitBlt",
         {"GetDC", "CreateCompatibleDC", bitmap, "SelectObject", blit, "SelectObject", "DeleteObject",
          "DeleteDC", "ReleaseDC"},
         "BitBlt: the desktop could not be copied (error 1406)"},
        {"GetDIBits",
         {"GetDC", "CreateCompatibleDC", bitmap, "SelectObject", blit, read, "SelectObject", "DeleteObject",
          "DeleteDC", "ReleaseDC"},
         "GetDIBits: the copied frame could not be read back as 32-bit colour (error 1409)"},
        {"",
         {"GetDC", "CreateCompatibleDC", bitmap, "SelectObject", blit, read, "SelectObject", "DeleteObject",
          "DeleteDC", "ReleaseDC"},
         ""},
    };
    // Exactly 128*64*4 = 32768 bytes, the size this desktop needs.
    std::vector<uint8_t> frame(128 * 64 * 4);
    for (const Case& c : cases) {
        gdi().calls.clear();
        gdi().failing = c.failing;
        auto grabbed = capture::grab_frame(*backend, frame.data(), frame.size());
        EXPECT_EQ(gdi().calls, c.calls) << c.failing;
        if (c.message.empty()) {
            ASSERT_TRUE(grabbed.ok()) << grabbed.error().message;
            EXPECT_TRUE(grabbed->copied);
            EXPECT_EQ(grabbed->bytes, frame.size());
        } else {
            ASSERT_FALSE(grabbed.ok()) << c.failing;
            EXPECT_STREQ(grabbed.error().code, "capture_failed");
            EXPECT_EQ(grabbed.error().message, c.message);
        }
    }
}

// A buffer one byte short gets the needed size back before any GDI entry is called. A zero-size
// desktop is also caught before any GDI call, and gives no_desktop instead.
TEST_F(Win32GrabSteps, TheSizeIsCheckedBeforeAnyGdiCall) {
    std::vector<uint8_t> frame(128 * 64 * 4 - 1);
    auto grabbed = capture::grab_frame(*backend, frame.data(), frame.size());
    ASSERT_TRUE(grabbed.ok());
    EXPECT_FALSE(grabbed->copied);
    EXPECT_EQ(grabbed->bytes, 128u * 64 * 4);
    EXPECT_THAT(gdi().calls, IsEmpty());

    fake_desktop() = FakeDesktop{0, 0, 0, 0};
    grabbed = capture::grab_frame(*backend, frame.data(), frame.size());
    ASSERT_FALSE(grabbed.ok());
    EXPECT_STREQ(grabbed.error().code, "no_desktop");
    EXPECT_THAT(gdi().calls, IsEmpty());
}

// The probe of this machine names exactly these five fields and reports the virtual screen's size;
// depth is only checked to be an integer.
TEST(Win32Probe, ASeatWithAScreenAndInputCanShare) {
    const Json answer = capture::probe_capture();
    EXPECT_EQ(keys_of(answer), (Json{"can_inject", "can_share", "depth", "height", "width"}))
        << answer.dump();
    EXPECT_EQ(answer["can_share"], true);
    EXPECT_EQ(answer["can_inject"], true);
    EXPECT_EQ(answer["width"], GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(answer["height"], GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_TRUE(answer["depth"].is_number_integer());
}

// A load error sets both flags false and gives a reason made of the code and the message joined by
// ': ', with no size fields.
TEST(Win32Probe, FailuresBecomeTheReason) {
    EXPECT_EQ(
        capture::probe_backend(capture::load_backend(std::nullopt, 5)),
        (Json{{"can_inject", false},
              {"can_share", false},
              {"reason", "window_not_supported: the Windows client shares the whole desktop rather than one "
                         "window"}}));

    BackendHandle b = load_real_backend();
    ASSERT_TRUE(b);
    // Without SendInput, neither sharing nor injecting is offered, but the answer still carries
    // the desktop's size and depth beside the reason.
    b->SendInput = nullptr; // a user32 without SendInput
    const Json no_input = capture::probe_backend(std::move(b));
    EXPECT_EQ(keys_of(no_input), (Json{"can_inject", "can_share", "depth", "height", "reason", "width"}));
    EXPECT_EQ(no_input["can_share"], false);
    EXPECT_EQ(no_input["can_inject"], false);
    EXPECT_EQ(no_input["reason"], "user32 gave no SendInput, so the screen can be shown but not clicked");
    EXPECT_EQ(no_input["width"], GetSystemMetrics(SM_CXVIRTUALSCREEN));

    b = load_real_backend();
    ASSERT_TRUE(b);
    // A zero-size desktop keeps can_inject true but refuses sharing, giving no_desktop's code and
    // message as the reason and no size fields.
    b->GetSystemMetrics = fake_system_metrics;
    fake_desktop() = FakeDesktop{0, 0, 0, 0};
    EXPECT_EQ(capture::probe_backend(std::move(b)),
              (Json{{"can_inject", true},
                    {"can_share", false},
                    {"reason",
                     "no_desktop: Windows reported a 0x0 desktop at 0,0. A session with no window station "
                     "- a service, or a disconnected remote shell - has no screen to share."}}));
}

} // namespace
} // namespace vesk::test

// The runner's window code against the fake engine: creation at the monitor's DPI, the hidden window
// until the first frame, the title bar's theme, the messages the window answers and its window class.
#include "dwm_recorder.h"
#include "fake_embedding.h"
#include "host_window.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace {

// Registry key and value that hold the user's app theme. A value of 0 means dark apps.
constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightTheme[] = L"AppsUseLightTheme";
// Window attribute id recorded by the DWM fake when the title bar's dark mode is set.
constexpr DWORD kUseImmersiveDarkMode = 20;

// The arguments CreateWindowExW was given for the runner's window, as a CBT hook sees them: Windows
// itself may shrink a window larger than this test's screen.
struct Creation {
    int x, y, width, height;
};

// Set by the hook only for windows titled "Vesk Duvodaz" and cleared in SetUp, so it holds the
// test's latest runner window.
std::optional<Creation> lastCreation;

// The CBT hook sees the creation request before the window exists. This captures the requested
// geometry before Windows adjusts it.
LRESULT CALLBACK watchCreation(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTW& create = *reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
        if (create.lpszName && std::wstring(create.lpszName) == L"Vesk Duvodaz")
            lastCreation = Creation{create.x, create.y, create.cx, create.cy};
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The user's app theme in the registry, put back as it was after the test.
class ThemeValue {
public:
    // _had is false when the value is missing or is not a DWORD. In that case the destructor
    // deletes whatever the test left.
    ThemeValue() {
        DWORD size = sizeof(_saved);
        _had = RegGetValueW(HKEY_CURRENT_USER, kPersonalize, kLightTheme, RRF_RT_REG_DWORD, nullptr, &_saved,
                            &size) == ERROR_SUCCESS;
    }
    ~ThemeValue() {
        if (_had)
            set(_saved);
        else
            clear();
    }
    static void set(DWORD light) {
        RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, kLightTheme, REG_DWORD, &light, sizeof(light));
    }
    static void clear() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, kLightTheme); }

private:
    bool _had = false;
    DWORD _saved = 1;
};

RECT windowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

RECT clientRect(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return rect;
}

RECT childRect(HWND child) {
    RECT rect = windowRect(child);
    // Maps the two corners of the child's screen rectangle into its parent's client coordinates.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Removes one WM_QUIT if present. The loops in SetUp and TearDown drain them all, so a quit posted
// by one test cannot satisfy another.
bool quitPosted() {
    MSG message;
    return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

class RunnerWindow : public testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::dwmCalls().clear();
        lastCreation.reset();
        // The hook is set on this thread only, so it sees only windows the test thread creates.
        _hook = SetWindowsHookExW(WH_CBT, watchCreation, nullptr, GetCurrentThreadId());
        while (quitPosted()) {
        }
    }
    void TearDown() override {
        UnhookWindowsHookEx(_hook);
        while (quitPosted()) {
        }
    }

    // Every window asks for origin (10, 10) and size 1280×720 in unscaled units. _created keeps
    // whether creation succeeded.
    std::unique_ptr<HostWindow> create() {
        auto window = std::make_unique<HostWindow>(vesk::engine::EngineProject(L"data"));
        _created = window->CreateTopLevel(L"Vesk Duvodaz", {10, 10}, {1280, 720});
        return window;
    }

    bool _created = false;

private:
    HHOOK _hook = nullptr;
};

// Values are scaled by dpi / 96. At 120: 10 × 1.25 = 12.5, which becomes 12, and 1280 × 1.25 =
// 1600. At 168: 10 × 1.75 = 17.5, which becomes 17, and 720 × 1.75 = 1260.
TEST_F(RunnerWindow, OriginAndSizeAreScaledByTheNearestMonitorsDpi) {
    struct Case {
        UINT dpi;
        Creation expected;
    };
    // 175 % cuts 17.5 toward zero.
    const Case cases[] = {{96, {10, 10, 1280, 720}},
                          {120, {12, 12, 1600, 900}},
                          {144, {15, 15, 1920, 1080}},
                          {168, {17, 17, 2240, 1260}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        fake::reset();
        fake::embedding().dpi = c.dpi;
        auto window = create();
        ASSERT_TRUE(_created);
        ASSERT_TRUE(lastCreation);
        EXPECT_EQ(lastCreation->x, c.expected.x);
        EXPECT_EQ(lastCreation->y, c.expected.y);
        EXPECT_EQ(lastCreation->width, c.expected.width);
        EXPECT_EQ(lastCreation->height, c.expected.height);
        // Only the placed origin is checked, because Windows may shrink a window larger than the
        // screen.
        const RECT placed = windowRect(window->WindowHandle());
        EXPECT_EQ(placed.left, c.expected.x);
        EXPECT_EQ(placed.top, c.expected.y);
    }
}

TEST_F(RunnerWindow, StaysHiddenWithItsViewEmbeddedUntilTheFirstFrame) {
    auto window = create();
    ASSERT_TRUE(_created);
    const HWND host = window->WindowHandle();
    auto& engine = fake::embedding();

    wchar_t title[64] = {};
    GetWindowTextW(host, title, 64);
    EXPECT_EQ(std::wstring(title), L"Vesk Duvodaz");
    EXPECT_EQ(GetWindowLongW(host, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);

    // The engine was created at the client area's size, and its view was adopted to cover that
    // area exactly, with one forced redraw.
    const RECT client = clientRect(host);
    EXPECT_EQ(engine.width, client.right);
    EXPECT_EQ(engine.height, client.bottom);
    EXPECT_EQ(GetParent(engine.view), host);
    EXPECT_TRUE(sameRect(childRect(engine.view), client));
    EXPECT_EQ(engine.redraws, 1);

    // The window shows only when the engine's next-frame callback runs.
    EXPECT_FALSE(IsWindowVisible(host));
    ASSERT_TRUE(engine.nextFrame);
    engine.nextFrame();
    EXPECT_TRUE(IsWindowVisible(host));
}

// Both failure paths must leave no redraw or frame callback. Destroying the window must then
// release the controller.
TEST_F(RunnerWindow, FailsWithoutAnEngineOrAView) {
    for (bool noEngine : {true, false}) {
        SCOPED_TRACE(noEngine ? "no engine" : "no view");
        fake::reset();
        fake::embedding().noEngine = noEngine;
        fake::embedding().noView = !noEngine;
        auto window = create();
        EXPECT_FALSE(_created);
        EXPECT_EQ(fake::embedding().redraws, 0);
        EXPECT_FALSE(fake::embedding().nextFrame);
        window.reset();
        EXPECT_EQ(fake::embedding().liveControllers, 0);
    }
}

TEST_F(RunnerWindow, TitleBarFollowsTheAppTheme) {
    ThemeValue restore;
    struct Case {
        const char* name;
        std::optional<DWORD> light;
        std::optional<BOOL> dark;
    };
    const Case cases[] = {
        {"dark apps", 0, TRUE}, {"light apps", 1, FALSE}, {"no value", std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.light)
            ThemeValue::set(*c.light);
        else
            ThemeValue::clear();
        fake::dwmCalls().clear();
        auto window = create();
        ASSERT_TRUE(_created);
        if (!c.dark) {
            EXPECT_TRUE(fake::dwmCalls().empty());
            continue;
        }
        ASSERT_EQ(fake::dwmCalls().size(), 1u);
        const fake::DwmCall call = fake::dwmCalls()[0];
        EXPECT_EQ(call.window, window->WindowHandle());
        EXPECT_EQ(call.attribute, kUseImmersiveDarkMode);
        // 4 is sizeof(BOOL), the size the recorder needs to read the flag.
        EXPECT_EQ(call.size, 4u);
        EXPECT_EQ(call.value, *c.dark);
    }

    // A switch while the window is open shows at the next colourisation notice, and at the setting
    // notice of the app theme; other setting notices leave the title bar alone.
    ThemeValue::set(1);
    auto window = create();
    const HWND host = window->WindowHandle();
    ThemeValue::set(0);
    fake::dwmCalls().clear();
    // Sent directly with no arguments. The handler answers 0 and reapplies the theme read from the
    // registry at that moment.
    EXPECT_EQ(SendMessageW(host, 0x0320, 0, 0), 0);
    ASSERT_EQ(fake::dwmCalls().size(), 1u);
    EXPECT_EQ(fake::dwmCalls()[0].value, TRUE);

    ThemeValue::set(1);
    fake::dwmCalls().clear();
    // Neither an unrelated setting name nor a work-area change rereads the theme; only the
    // "ImmersiveColorSet" notice does.
    SendMessageW(host, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
    SendMessageW(host, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    EXPECT_TRUE(fake::dwmCalls().empty());
    SendMessageW(host, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    ASSERT_EQ(fake::dwmCalls().size(), 1u);
    EXPECT_EQ(fake::dwmCalls()[0].value, FALSE);
}

TEST_F(RunnerWindow, DpiChangeTakesTheSuggestedRectangle) {
    auto window = create();
    // A 900×600 rectangle at (40, 50). At 144 DPI the window must take it exactly and answer 0.
    RECT suggested{40, 50, 40 + 900, 50 + 600};
    EXPECT_EQ(SendMessageW(window->WindowHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                           reinterpret_cast<LPARAM>(&suggested)),
              0);
    EXPECT_TRUE(sameRect(windowRect(window->WindowHandle()), suggested));
}

TEST_F(RunnerWindow, ResizeKeepsTheViewOnTheClientArea) {
    auto window = create();
    const HWND host = window->WindowHandle();
    // 700×500 is the outer size, so the client area is smaller by the frame. The view must follow
    // the client area, not the outer size.
    SetWindowPos(host, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT client = clientRect(host);
    EXPECT_LT(client.right, 700);
    EXPECT_TRUE(sameRect(childRect(fake::embedding().view), client));
}

TEST_F(RunnerWindow, ActivationFocusesTheView) {
    auto window = create();
    // The first frame is delivered before the test, so the window is visible as it would be when
    // activated.
    fake::embedding().nextFrame();
    const HWND host = window->WindowHandle();
    SetFocus(host);
    ASSERT_NE(GetFocus(), fake::embedding().view);
    EXPECT_EQ(SendMessageW(host, WM_ACTIVATE, WA_ACTIVE, 0), 0);
    EXPECT_EQ(GetFocus(), fake::embedding().view);
}

TEST_F(RunnerWindow, MessagesGoToTheViewControllerFirst) {
    auto window = create();
    const HWND host = window->WindowHandle();
    const RECT before = childRect(fake::embedding().view);
    // With WM_SIZE scripted to answer 7, the host returns the controller's result and skips its
    // own resize, so the view keeps its rectangle.
    fake::embedding().handles = std::make_pair(UINT(WM_SIZE), LRESULT(7));
    EXPECT_EQ(SendMessageW(host, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200)), 7);
    EXPECT_EQ(fake::embedding().offered.back(), UINT(WM_SIZE));
    EXPECT_TRUE(sameRect(childRect(fake::embedding().view), before));

    // WM_FONTCHANGE reaches the engine as exactly one font reload.
    EXPECT_EQ(SendMessageW(host, WM_FONTCHANGE, 0, 0), 0);
    EXPECT_EQ(fake::embedding().fontReloads, 1);
}

TEST_F(RunnerWindow, DestroyReleasesTheEngineAndEndsTheLoopWhenAsked) {
    for (bool exitOnClose : {false, true}) {
        SCOPED_TRACE(exitOnClose);
        fake::reset();
        auto window = create();
        window->SetExitOnClose(exitOnClose);
        ASSERT_EQ(fake::embedding().liveControllers, 1);
        const HWND view = fake::embedding().view;
        // WM_CLOSE alone must destroy the window, clear its handle, release the controller and its
        // view, and post WM_QUIT only when exitOnClose is set.
        SendMessageW(window->WindowHandle(), WM_CLOSE, 0, 0);
        EXPECT_EQ(window->WindowHandle(), nullptr);
        EXPECT_EQ(fake::embedding().liveControllers, 0);
        EXPECT_FALSE(IsWindow(view));
        EXPECT_EQ(quitPosted(), exitOnClose);
    }
}

TEST_F(RunnerWindow, ClassIsRegisteredOnceAndGoesWithTheLastWindow) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    auto& registry = WindowClassRegistry::Instance();
    // Requires that no window from an earlier test is still alive, since the class's registration
    // follows the live-window count.
    ASSERT_EQ(LiveWindowCount(), 0);
    EXPECT_FALSE(registry.IsRegistered());

    auto first = create();
    ASSERT_TRUE(_created);
    wchar_t className[128] = {};
    GetClassNameW(first->WindowHandle(), className, 128);
    WNDCLASSEXW info{sizeof(info)};
    EXPECT_TRUE(GetClassInfoExW(instance, className, &info));
    // The class redraws on horizontal and vertical resizes and has no background brush.
    EXPECT_EQ(info.style, UINT(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(info.hbrBackground, nullptr);

    auto second = create();
    ASSERT_TRUE(_created);
    EXPECT_EQ(LiveWindowCount(), 2);

    // A window destroyed while another lives leaves the class.
    first->DestroyTopLevel();
    first.reset();
    EXPECT_EQ(LiveWindowCount(), 1);
    EXPECT_TRUE(registry.IsRegistered());
    EXPECT_TRUE(GetClassInfoExW(instance, className, &info));

    // The last window's destruction unregisters the class, so the lookup by name fails.
    second.reset();
    EXPECT_EQ(LiveWindowCount(), 0);
    EXPECT_FALSE(registry.IsRegistered());
    EXPECT_FALSE(GetClassInfoExW(instance, className, &info));

    // And a new window registers it again.
    auto again = create();
    EXPECT_TRUE(_created);
    EXPECT_TRUE(registry.IsRegistered());
}

} // namespace

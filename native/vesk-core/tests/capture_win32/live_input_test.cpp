// Input injected for real: where the cursor lands, what the key state shows, what a window receives.
#include "capture/win32/win32_backend.h"
#include "fakes.h"
#include "test_window.h"

#include <gtest/gtest.h>
#include <vector>

namespace vesk::test {
namespace {

bool down(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

class LiveInput : public ::testing::Test {
protected:
    void SetUp() override {
        backend = load_real_backend();
        ASSERT_TRUE(backend);
        ASSERT_TRUE(wait_until(modifiers_up)) << "a modifier key stayed down";
    }
    void TearDown() override {
        if (backend) capture::release_all(*backend);
    }
    capture::BackendHandle backend;
};

TEST_F(LiveInput, TheCursorLandsWhereThePointerWasPut) {
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    struct Case {
        int x, y;
        POINT expected;
    };
    const Case cases[] = {
        {0, 0, {0, 0}},
        {100, 200, {100, 200}},
        {width / 2, height / 2, {width / 2, height / 2}},
        {width - 1, height - 1, {width - 1, height - 1}},
        {width + 300, height + 300, {width - 1, height - 1}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(capture::inject_pointer(*backend, c.x, c.y, 0).ok());
        POINT at{};
        ASSERT_TRUE(GetCursorPos(&at));
        EXPECT_EQ(at.x, c.expected.x) << c.x << "," << c.y;
        EXPECT_EQ(at.y, c.expected.y) << c.x << "," << c.y;
    }
}

TEST_F(LiveInput, KeysAndButtonsShowInTheKeyState) {
    // Capital A on the session's own layout needs Shift.
    ASSERT_TRUE(capture::inject_key(*backend, 'A', true).ok());
    EXPECT_TRUE(down('A'));
    EXPECT_TRUE(down(VK_SHIFT));
    ASSERT_TRUE(capture::inject_key(*backend, 'A', false).ok());
    EXPECT_FALSE(down('A'));
    EXPECT_FALSE(down(VK_SHIFT));

    ASSERT_TRUE(capture::inject_key(*backend, 0xffe4, true).ok()); // Control_R
    EXPECT_TRUE(down(VK_RCONTROL));
    ASSERT_TRUE(capture::inject_pointer(*backend, 5, 5, 1).ok());
    EXPECT_TRUE(down(VK_LBUTTON));
    EXPECT_EQ(capture::release_all(*backend), 2u);
    EXPECT_FALSE(down(VK_RCONTROL));
    EXPECT_FALSE(down(VK_LBUTTON));
}

TEST_F(LiveInput, ACapitalLeavesTheShiftTheViewerHoldsDown) {
    ASSERT_TRUE(capture::inject_key(*backend, 0xffe1, true).ok()); // Shift_L
    ASSERT_TRUE(capture::inject_key(*backend, 'A', true).ok());
    ASSERT_TRUE(capture::inject_key(*backend, 'A', false).ok());
    EXPECT_TRUE(down(VK_SHIFT));
    EXPECT_TRUE(down(VK_LSHIFT));
    ASSERT_TRUE(capture::inject_key(*backend, 0xffe1, false).ok());
    EXPECT_FALSE(down(VK_SHIFT));
}

TEST_F(LiveInput, TheLayoutOfTheCallingThreadTypesPlainLetters) {
    auto code = capture::inject_key(*backend, 'q', true);
    ASSERT_TRUE(code.ok()) << code.error().message;
    EXPECT_EQ(*code, uint32_t('Q'));
    EXPECT_EQ(backend->key_cache.at('q').kind, capture::kVirtualKey);
    EXPECT_EQ(backend->key_cache.at('q').modifiers, 0);
    ASSERT_TRUE(capture::inject_key(*backend, 'q', false).ok());
}

TEST_F(LiveInput, KeysArriveAtTheFocusedWindow) {
    ColourWindow window(RECT{300, 300, 400, 400}, RGB(1, 2, 3));
    SetForegroundWindow(window.handle());
    SetFocus(window.handle());
    ASSERT_TRUE(wait_until([&] { return GetFocus() == window.handle(); }))
        << "the test window never got focus";
    // Wine keeps this thread's own key state from the Control presses of earlier tests, which had no
    // window of ours to deliver their releases to; the window would translate 'x' as Ctrl+X.
    BYTE released[256] = {};
    SetKeyboardState(released);
    key_messages().clear();

    // A plain letter, then a character no key of the layout types, which goes as a Unicode event.
    ASSERT_TRUE(capture::inject_key(*backend, 'x', true).ok());
    ASSERT_TRUE(capture::inject_key(*backend, 'x', false).ok());
    ASSERT_EQ(capture::inject_key(*backend, 0x263a, true).value(), 0x263au);
    ASSERT_TRUE(capture::inject_key(*backend, 0x263a, false).ok());
    const std::vector<KeyMessage> expected{
        {WM_KEYDOWN, 'X'}, {WM_CHAR, 'x'}, {WM_KEYUP, 'X'}, {WM_KEYDOWN, VK_PACKET}, {WM_CHAR, 0x263a}};
    EXPECT_TRUE(wait_until([&] { return key_messages().size() >= expected.size(); }));
    EXPECT_EQ(key_messages(), expected);
}

} // namespace
} // namespace vesk::test

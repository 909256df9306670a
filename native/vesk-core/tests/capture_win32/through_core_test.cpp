// The Windows backend behind the C interface: capture.start, then frames and input for real.
#include "core_library.h"
#include "test_window.h"

#include <gtest/gtest.h>
#include <vector>

namespace vesk::test {
namespace {

using nlohmann::json;

const CoreLibrary& core() {
    return CoreLibrary::get();
}

bool down(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

class Win32ThroughCore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wait_until(modifiers_up)) << "a modifier key stayed down";
        const json reply = core().call("capture.start");
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        data = reply["data"];
    }
    void TearDown() override {
        core().call("capture.release");
        core().call("capture.stop");
    }
    json data;
};

TEST_F(Win32ThroughCore, AWindowOfKnownColourComesBackThroughTheFrameExport) {
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    EXPECT_EQ(data["width"], width);
    EXPECT_EQ(data["height"], height);
    EXPECT_EQ(data["backend"], "win32");
    EXPECT_EQ(data["platform"], "windows");

    const RECT area{60, 40, 160, 90};
    ColourWindow window(area, RGB(0xc8, 0x21, 0x5e));
    std::vector<uint8_t> frame(size_t(width) * height * 4);
    auto matches = [&](int x, int y) {
        const uint8_t* px = frame.data() + (size_t(y) * width + x) * 4;
        return px[0] == 0xc8 && px[1] == 0x21 && px[2] == 0x5e && px[3] == 255;
    };
    VeskFrameInfo info{};
    ASSERT_TRUE(wait_until([&] {
        return core().captureFrame(frame.data(), frame.size(), &info) == int64_t(frame.size()) &&
               matches(100, 60);
    })) << "the test window never showed in a frame";
    EXPECT_EQ(info.status, VESK_FRAME_OK);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, height);
    EXPECT_EQ(info.byte_count, int32_t(frame.size()));
    int wrong = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x)
            wrong += !matches(x, y);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(matches(area.left - 1, area.top));
    EXPECT_FALSE(matches(area.left, area.top - 1));
}

TEST_F(Win32ThroughCore, InputLandsOnTheDesktopAndReleaseLetsGo) {
    EXPECT_EQ(core().call("capture.pointer", {{"x", 100}, {"y", 200}})["ok"], true);
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    EXPECT_EQ(at.x, 100);
    EXPECT_EQ(at.y, 200);

    const json key = core().call("capture.key", {{"keysym", 0xffe4}, {"press", true}}); // Control_R
    EXPECT_EQ(key["data"]["keycode"], VK_RCONTROL) << key.dump();
    EXPECT_TRUE(down(VK_RCONTROL));
    EXPECT_EQ(core().call("capture.pointer", {{"x", 100}, {"y", 200}, {"buttons", 4}})["ok"], true);
    EXPECT_TRUE(down(VK_RBUTTON));

    EXPECT_EQ(core().call("capture.release")["data"]["released"], 2);
    EXPECT_FALSE(down(VK_RCONTROL));
    EXPECT_FALSE(down(VK_RBUTTON));
}

} // namespace
} // namespace vesk::test

// The capture methods and the frame export through the C interface, on whatever screen the platform's
// backend captures: an Xvfb of this program's own on Linux, Wine's desktop under Wine.
#include "capture_calls.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

#if !defined(_WIN32)
#include "xvfb.h"
#endif

using nlohmann::json;
using vesk::test::CoreLibrary;
using vesk::test::failure;
using vesk::test::ok;
using vesk::test::ScopedEnv;

namespace {

#if defined(_WIN32)
constexpr const char* kBackend = "win32";
constexpr const char* kPlatform = "windows";
#else
constexpr const char* kBackend = "x11";
constexpr const char* kPlatform = "linux";

// The screen the Linux backend captures, named by DISPLAY for the whole program.
class ScreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        _xvfb = std::make_unique<vesk::test::Xvfb>(301, 203);
        vesk::test::setEnv("DISPLAY", _xvfb->display());
    }
    void TearDown() override {
        vesk::test::resetCapture();
        _xvfb.reset();
    }

private:
    std::unique_ptr<vesk::test::Xvfb> _xvfb;
};
[[maybe_unused]] const auto* const kScreen = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);
#endif

const CoreLibrary& core() {
    return CoreLibrary::get();
}

const std::string kNotStarted = "capture.start has to answer before the screen can be used";

class CaptureMethods : public ::testing::Test {
protected:
    void SetUp() override { vesk::test::resetCapture(); }
    void TearDown() override { vesk::test::resetCapture(); }

    static json start(const json& params = json::object()) { return vesk::test::startCapture(params); }
};

TEST_F(CaptureMethods, BeforeStartNothingRuns) {
    std::vector<uint8_t> buffer(64, 0xab);
    VeskFrameInfo info{9, 9, 9, 9};
    EXPECT_EQ(core().captureFrame(buffer.data(), buffer.size(), &info), VESK_FRAME_NOT_STARTED);
    EXPECT_EQ(info.status, VESK_FRAME_NOT_STARTED);
    EXPECT_EQ(info.width + info.height + info.byte_count, 0);
    EXPECT_EQ(core().captureFrame(buffer.data(), buffer.size(), nullptr), VESK_FRAME_NOT_STARTED);

    EXPECT_EQ(core().call("capture.key", {{"keysym", 0x61}, {"press", true}}),
              failure("capture_not_started", kNotStarted));
    EXPECT_EQ(core().call("capture.pointer", {{"x", 1}, {"y", 1}}),
              failure("capture_not_started", kNotStarted));
    EXPECT_EQ(core().call("capture.release"), ok({{"released", 0}}));
    EXPECT_EQ(core().call("capture.stop"), ok({{"running", false}}));
    EXPECT_EQ(core().call("capture.state"), ok({{"backend", kBackend}, {"running", false}}));
    EXPECT_EQ(core().call("capture.last_error"), ok({{"message", ""}}));
}

TEST_F(CaptureMethods, BadArgumentsToTheFrameExport) {
    start();
    uint8_t byte = 7;
    VeskFrameInfo info{9, 9, 9, 9};
    EXPECT_EQ(core().captureFrame(nullptr, 1 << 20, &info), VESK_FRAME_BAD_ARGS);
    EXPECT_EQ(info.status, VESK_FRAME_BAD_ARGS);
    EXPECT_EQ(info.width + info.height + info.byte_count, 0);
    info = {9, 9, 9, 9};
    EXPECT_EQ(core().captureFrame(&byte, 0, &info), VESK_FRAME_BAD_ARGS);
    EXPECT_EQ(info.status, VESK_FRAME_BAD_ARGS);
    EXPECT_EQ(core().captureFrame(nullptr, 0, nullptr), VESK_FRAME_BAD_ARGS);
    EXPECT_EQ(byte, 7);
}

TEST_F(CaptureMethods, StartDescribesTheScreenAndFramesFollowIt) {
    const json data = start();
    const int width = data.value("width", 0), height = data.value("height", 0);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    json expected = {{"backend", kBackend},
                     {"bits_per_pixel", 32},
                     {"blue_mask", 255},
                     {"byte_order", "LSBFirst"},
                     {"can_inject", true},
                     {"depth", data["depth"]},
                     {"green_mask", 65280},
                     {"height", height},
                     {"platform", kPlatform},
                     {"red_mask", 16711680},
                     {"running", true},
                     {"width", width},
                     {"window", 0}};
    EXPECT_EQ(data, expected);
    EXPECT_GT(data.value("depth", 0), 0);
    EXPECT_EQ(core().call("capture.state"), ok({{"backend", kBackend},
                                                {"can_inject", true},
                                                {"height", height},
                                                {"running", true},
                                                {"width", width}}));

    const size_t needed = static_cast<size_t>(width) * height * 4;
    std::vector<uint8_t> buffer(needed, 0xab);
    VeskFrameInfo info{};
    // One byte short: the exact size comes back and the buffer stays as it was.
    EXPECT_EQ(core().captureFrame(buffer.data(), needed - 1, &info), VESK_FRAME_TOO_SMALL);
    EXPECT_EQ(info.status, VESK_FRAME_TOO_SMALL);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, height);
    EXPECT_EQ(info.byte_count, static_cast<int32_t>(needed));
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xab), static_cast<long>(needed));

    EXPECT_EQ(core().captureFrame(buffer.data(), needed, &info), static_cast<int64_t>(needed));
    EXPECT_EQ(info.status, VESK_FRAME_OK);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, height);
    EXPECT_EQ(info.byte_count, static_cast<int32_t>(needed));
    for (size_t i = 3; i < needed; i += 4) {
        ASSERT_EQ(buffer[i], 255) << "pixel " << i / 4;
    }
    // A bigger buffer is fine too: only the frame's bytes are written.
    buffer.assign(needed + 8, 0xcd);
    EXPECT_EQ(core().captureFrame(buffer.data(), buffer.size(), &info), static_cast<int64_t>(needed));
    EXPECT_EQ(buffer[needed], 0xcd);
    EXPECT_EQ(core().call("capture.last_error"), ok({{"message", ""}}));

    EXPECT_EQ(core().call("capture.stop"), ok({{"running", false}}));
    EXPECT_EQ(core().captureFrame(buffer.data(), buffer.size(), &info), VESK_FRAME_NOT_STARTED);
}

TEST_F(CaptureMethods, WindowParam) {
    const std::string notSupported =
#if defined(_WIN32)
        "the Windows client shares the whole desktop rather than one window";
#else
        "the Linux client shares the whole screen rather than one window";
#endif
    for (const json& window : {json(5), json(1), json(18446744073709551615ull)}) {
        EXPECT_EQ(core().call("capture.start", {{"window", window}}),
                  failure("window_not_supported", notSupported))
            << window;
        EXPECT_EQ(core().call("capture.state"), ok({{"backend", kBackend}, {"running", false}}));
    }
    // Anything but a positive integer is no window at all.
    for (const json& window :
         {json(0), json(-5), json(2.5), json(5.0), json("7"), json(nullptr), json(true)}) {
        EXPECT_EQ(start({{"window", window}}).value("window", -1), 0) << window;
    }
    EXPECT_EQ(start({{"display", ""}}).value("running", false), true);
}

TEST_F(CaptureMethods, FailedStartKeepsTheRunningCapture) {
    const json first = start();
    EXPECT_EQ(core().call("capture.start", {{"window", 5}})["error"], "window_not_supported");
    const json state = core().call("capture.state");
    EXPECT_EQ(state["data"]["running"], true);
    EXPECT_EQ(state["data"]["width"], first["width"]);
    std::vector<uint8_t> buffer(static_cast<size_t>(first.value("width", 0)) * first.value("height", 0) * 4);
    EXPECT_EQ(core().captureFrame(buffer.data(), buffer.size(), nullptr),
              static_cast<int64_t>(buffer.size()));
}

TEST_F(CaptureMethods, SecondStartReplacesTheBackend) {
    start();
    const json again = start();
    EXPECT_EQ(again.value("running", false), true);
    EXPECT_EQ(core().call("capture.state")["data"]["running"], true);
}

TEST_F(CaptureMethods, PointerParamsAreClamped) {
    start();
    struct Case {
        json params;
        json answer;
    };
    const Case cases[] = {
        {{{"x", -10}, {"y", 5}, {"buttons", 300}}, {{"buttons", 255}, {"x", 0}, {"y", 5}}},
        {{{"x", 3}, {"y", 4}, {"buttons", -1}}, {{"buttons", 0}, {"x", 3}, {"y", 4}}},
        {{{"x", 99999999999LL}, {"y", 18446744073709551615ull}},
         {{"buttons", 0}, {"x", 2147483647}, {"y", 2147483647}}},
        {{{"x", 2.5}, {"y", "7"}, {"buttons", 1.0}}, {{"buttons", 0}, {"x", 0}, {"y", 0}}},
        {json::object(), {{"buttons", 0}, {"x", 0}, {"y", 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core().call("capture.pointer", c.params), ok(c.answer)) << c.params;
    }
}

TEST_F(CaptureMethods, KeyParams) {
    start();
    // No press member: a release of Return.
    json reply = core().call("capture.key", {{"keysym", 65293}});
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["data"]["keysym"], 65293);
    EXPECT_EQ(reply["data"]["press"], false);
    EXPECT_GT(reply["data"].value("keycode", 0), 0);
    const json keycode = reply["data"]["keycode"];

    // Only the low 32 bits of the keysym count, and only the value true presses.
    for (const json& press : {json(1), json("true"), json(nullptr)}) {
        reply = core().call("capture.key", {{"keysym", 0x100000000LL + 65293}, {"press", press}});
        EXPECT_EQ(reply, ok({{"keycode", keycode}, {"keysym", 65293}, {"press", false}})) << press;
    }
    EXPECT_EQ(core().call("capture.key", {{"keysym", 65293}, {"press", true}}),
              ok({{"keycode", keycode}, {"keysym", 65293}, {"press", true}}));
    EXPECT_EQ(core().call("capture.key", {{"keysym", 65293}}),
              ok({{"keycode", keycode}, {"keysym", 65293}, {"press", false}}));

    // Keysym 0 (missing, or not an integer) and 0xffffffff are no key.
    for (const json& params : {json::object(), json{{"keysym", 65293.0}}, json{{"keysym", -1}}}) {
        reply = core().call("capture.key", params);
        EXPECT_EQ(reply["error"], "unknown_keysym") << params << reply;
    }
}

TEST_F(CaptureMethods, ReleaseCountsWhatWasHeld) {
    start();
    ASSERT_EQ(core().call("capture.key", {{"keysym", 65293}, {"press", true}})["ok"], true);
    ASSERT_EQ(core().call("capture.pointer", {{"x", 2}, {"y", 2}, {"buttons", 1}})["ok"], true);
    EXPECT_EQ(core().call("capture.release"), ok({{"released", 2}}));
    EXPECT_EQ(core().call("capture.release"), ok({{"released", 0}}));
}

TEST_F(CaptureMethods, ProbeReportsTheSeatAndItsEnvironment) {
    ScopedEnv session("XDG_SESSION_TYPE", "x11");
    ScopedEnv current("XDG_CURRENT_DESKTOP", std::nullopt);
    ScopedEnv gdm("GDMSESSION", "gnome");
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    const json reply = core().call("capture.probe");
    ASSERT_EQ(reply["ok"], true);
    const json& data = reply["data"];
    EXPECT_EQ(data["platform"], kPlatform);
    EXPECT_EQ(data["backend"], kBackend);
    EXPECT_EQ(data["session_type"], "x11");
    EXPECT_EQ(data["desktop"], "gnome");
    EXPECT_EQ(data["wayland_display"], nullptr);
    const auto display = vesk::test::getEnv("DISPLAY");
    EXPECT_EQ(data["display"], display && !display->empty() ? json(*display) : json(nullptr));
    EXPECT_EQ(data["can_share"], true) << data;
    EXPECT_EQ(data["can_inject"], true);
    EXPECT_GT(data.value("width", 0), 0);
    EXPECT_GT(data.value("height", 0), 0);
    EXPECT_GT(data.value("depth", 0), 0);
    EXPECT_FALSE(data.contains("reason"));
    EXPECT_EQ(data.size(), 11u) << data;

    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_EQ(core().call("capture.probe")["data"]["desktop"], "KDE");
}

TEST_F(CaptureMethods, BadParamsNeverBreakAMethod) {
    const char* methods[] = {"capture.start",   "capture.state", "capture.key",        "capture.pointer",
                             "capture.release", "capture.probe", "capture.last_error", "capture.stop"};
    const char* params[] = {
        nullptr,
        "",
        "not json",
        "[1,2]",
        "\"text\"",
        "42",
        R"({"display":5,"window":{},"keysym":[1],"press":"yes","x":null,"y":{},"buttons":[]})",
        R"({"x":1e400,"y":-1e400,"buttons":123456789012345678901234567890,"keysym":-9e18})",
        R"({"window":-0,"keysym":0.0})"};
    for (int round = 0; round < 2; ++round) {
        for (const char* method : methods) {
            for (const char* p : params) {
                const json reply = core().callText(method, p);
                ASSERT_TRUE(reply.contains("ok")) << method << " " << (p ? p : "NULL");
                if (reply["ok"] == false) {
                    EXPECT_TRUE(reply["error"].is_string());
                    EXPECT_TRUE(reply["message"].is_string());
                }
            }
        }
        start(); // the second round runs against a running capture
    }
}

} // namespace

// The X11 capture layer on Xvfb servers of this program's own: what a grab reads is what was drawn,
// and injected input shows in the server's own pointer and key state.
#include "capture_calls.h"
#include "xvfb.h"

#include <bit>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <poll.h>
#include <vector>

// After the test framework: Xlib's macros (None, Bool, Status) would rename parts of it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using nlohmann::json;
using vesk::test::CoreLibrary;
using vesk::test::failure;
using vesk::test::ok;
using vesk::test::ScopedEnv;
using vesk::test::Xvfb;

namespace {

const CoreLibrary& core() {
    return CoreLibrary::get();
}

// A connection of the test's own to a server, to draw on it and to read its input state.
class Observer {
public:
    explicit Observer(const std::string& display) : _d(XOpenDisplay(display.c_str())) {
        if (!_d) throw std::runtime_error("cannot open " + display);
        _root = DefaultRootWindow(_d);
    }
    ~Observer() { XCloseDisplay(_d); }
    Display* display() const { return _d; }

    void fill(int x, int y, int w, int h, uint32_t rgb) {
        const Visual* v = DefaultVisual(_d, DefaultScreen(_d));
        GC gc = XCreateGC(_d, _root, 0, nullptr);
        XSetForeground(_d, gc, pixel(v, rgb));
        XFillRectangle(_d, _root, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFreeGC(_d, gc);
        XSync(_d, False);
    }

    bool keyDown(KeySym keysym) {
        char keys[32];
        XQueryKeymap(_d, keys);
        const KeyCode code = keycode(keysym);
        return (keys[code / 8] >> (code % 8)) & 1;
    }
    bool anyKeyDown() {
        char keys[32];
        XQueryKeymap(_d, keys);
        for (char k : keys) {
            if (k) return true;
        }
        return false;
    }
    KeyCode keycode(KeySym keysym) { return XKeysymToKeycode(_d, keysym); }

    struct Pointer {
        int x, y;
        unsigned mask;
    };
    Pointer pointer() {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(_d, _root, &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry, mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)};
    }

    // Presses of each button seen on the root window since the last call.
    std::map<unsigned, int> buttonPresses() {
        XSync(_d, False);
        std::map<unsigned, int> presses;
        while (XPending(_d)) {
            XEvent e;
            XNextEvent(_d, &e);
            if (e.type == ButtonPress) ++presses[e.xbutton.button];
        }
        return presses;
    }
    void watchButtons() {
        XSelectInput(_d, _root, ButtonPressMask | ButtonReleaseMask);
        XSync(_d, False);
    }

    // Key events come to the root window from now on, with the server's auto-repeat on and quick (a key
    // held for 50 ms repeats every 20 ms), and its repeats told apart from new presses.
    void watchKeys() {
        XAutoRepeatOn(_d);
        XkbSetAutoRepeatRate(_d, XkbUseCoreKbd, 50, 20);
        Bool detectable = False;
        XkbSetDetectableAutoRepeat(_d, True, &detectable);
        XSetInputFocus(_d, _root, RevertToPointerRoot, CurrentTime);
        XSelectInput(_d, _root, KeyPressMask | KeyReleaseMask);
        XSync(_d, False);
    }

    // The key events delivered since the last call, each as "<first keysym of its key> down" or "... up";
    // the text their presses typed; each press as what a program looks up, "<keysym>" with "+Shift" when
    // it came with Shift; and each repeat that typed anything but what its key's press typed.
    struct Typed {
        std::vector<std::string> events;
        std::string text;
        std::vector<std::string> looked_up;
        int repeats = 0;
        std::vector<std::string> wrong_repeats;
    };
    Typed typed() {
        XSync(_d, False);
        while (XPending(_d))
            next();
        return std::exchange(_typed, Typed{});
    }
    // Waits for n repeats of the keys held, or fails after a deadline that only a hang runs out.
    bool waitForRepeats(int n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (_typed.repeats < n) {
            if (!XPending(_d)) {
                pollfd fd{ConnectionNumber(_d), POLLIN, 0};
                if (std::chrono::steady_clock::now() > deadline) return false;
                poll(&fd, 1, 100);
                continue;
            }
            next();
        }
        return true;
    }

private:
    static unsigned long pixel(const Visual* v, uint32_t rgb) {
        const auto channel = [](unsigned long mask, uint32_t value) {
            const int shift = std::countr_zero(mask);
            const int bits = std::popcount(mask);
            return ((static_cast<unsigned long>(value) >> (8 - bits)) << shift) & mask;
        };
        return channel(v->red_mask, (rgb >> 16) & 0xff) | channel(v->green_mask, (rgb >> 8) & 0xff) |
               channel(v->blue_mask, rgb & 0xff);
    }

    void next() {
        XEvent e;
        XNextEvent(_d, &e);
        if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
        if (e.type != KeyPress && e.type != KeyRelease) return;
        const auto code = KeyCode(e.xkey.keycode);
        char text[8];
        KeySym sym = 0;
        const int n = e.type == KeyPress ? XLookupString(&e.xkey, text, sizeof text, &sym, nullptr) : 0;
        // Level 3 (Mod5) as a program that reads the core map sees it: the map's fifth and sixth columns.
        if (e.type == KeyPress && (e.xkey.state & Mod5Mask)) {
            const std::vector<KeySym> row = rowOf(code);
            const size_t column = (e.xkey.state & ShiftMask) && row.size() > 5 && row[5] != NoSymbol ? 5 : 4;
            if (row.size() > column && row[column] != NoSymbol) sym = row[column];
        }
        const char* name = XKeysymToString(sym);
        const std::string looked =
            std::string(name ? name : "?") + ((e.xkey.state & ShiftMask) ? "+Shift" : "");
        if (e.type == KeyPress && _down.contains(code)) {
            ++_typed.repeats;
            if (looked != _down[code]) _typed.wrong_repeats.push_back(looked);
            return;
        }
        const char* first = XKeysymToString(XkbKeycodeToKeysym(_d, code, 0, 0));
        _typed.events.push_back(std::string(first ? first : "?") + (e.type == KeyPress ? " down" : " up"));
        if (e.type == KeyRelease) {
            _down.erase(code);
            return;
        }
        _down[code] = looked;
        _typed.looked_up.push_back(looked);
        for (int i = 0; i < n; ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x20) _typed.text += text[i];
        }
    }

    std::vector<KeySym> rowOf(KeyCode code) {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(_d, code, 1, &per);
        std::vector<KeySym> row(syms, syms + per);
        XFree(syms);
        return row;
    }

    Display* _d;
    Window _root;
    Typed _typed;
    std::map<KeyCode, std::string> _down; // the keys down, with what their press looked up
};

// Rows of the test server's keyboard map, set for one test and put back when it ends.
class MapPatch {
public:
    explicit MapPatch(Display* d) : _d(d) {}
    ~MapPatch() {
        for (auto& [code, row] : _saved)
            XChangeKeyboardMapping(_d, code, static_cast<int>(row.size()), row.data(), 1);
        XSync(_d, False);
    }
    void set(KeyCode code, std::vector<KeySym> row) {
        if (!_saved.contains(code)) _saved.emplace(code, rowOf(_d, code));
        XChangeKeyboardMapping(_d, code, static_cast<int>(row.size()), row.data(), 1);
        XSync(_d, False);
    }
    static std::vector<KeySym> rowOf(Display* d, KeyCode code) {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(d, code, 1, &per);
        std::vector<KeySym> row(syms, syms + per);
        XFree(syms);
        return row;
    }
    // The whole map, to see that it is as it was.
    static std::vector<std::vector<KeySym>> whole(Display* d) {
        int min = 0, max = 0;
        XDisplayKeycodes(d, &min, &max);
        std::vector<std::vector<KeySym>> rows;
        for (int code = min; code <= max; ++code)
            rows.push_back(rowOf(d, KeyCode(code)));
        return rows;
    }

private:
    Display* _d;
    std::map<KeyCode, std::vector<KeySym>> _saved;
};

constexpr int kWidth = 317;
constexpr int kHeight = 211;

// The screen the tests capture by default, named by DISPLAY.
Xvfb& screen() {
    static auto* xvfb = new Xvfb(kWidth, kHeight);
    return *xvfb;
}

class ScreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override { vesk::test::setEnv("DISPLAY", screen().display()); }
    void TearDown() override {
        vesk::test::resetCapture();
        delete &screen();
    }
};
[[maybe_unused]] const auto* const kScreen = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

struct Frame {
    int64_t result = 0;
    VeskFrameInfo info{};
    std::vector<uint8_t> pixels;

    uint32_t rgb(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * info.width + x) * 4;
        return static_cast<uint32_t>(pixels[i]) << 16 | pixels[i + 1] << 8 | pixels[i + 2];
    }
};

Frame grab(int width, int height) {
    Frame f;
    f.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    f.result = core().captureFrame(f.pixels.data(), f.pixels.size(), &f.info);
    return f;
}

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override {
        observer = std::make_unique<Observer>(screen().display());
        start();
    }
    void TearDown() override { vesk::test::resetCapture(); }

    static json start(const json& params = json::object()) { return vesk::test::startCapture(params); }
    static json key(uint32_t keysym, bool press) {
        return core().call("capture.key", {{"keysym", keysym}, {"press", press}});
    }
    static json pointer(int x, int y, int buttons) {
        return core().call("capture.pointer", {{"x", x}, {"y", y}, {"buttons", buttons}});
    }

    std::unique_ptr<Observer> observer;
};

struct Patch {
    int x, y, w, h;
    uint32_t rgb;
};

// Draws the patches on a black screen and checks each corner of each patch in a grab.
void expectGrabShows(Observer& o, int width, int height, const std::vector<Patch>& patches) {
    o.fill(0, 0, width, height, 0x000000);
    for (const Patch& p : patches)
        o.fill(p.x, p.y, p.w, p.h, p.rgb);
    const Frame f = grab(width, height);
    ASSERT_EQ(f.result, static_cast<int64_t>(width) * height * 4);
    ASSERT_EQ(f.info.width, width);
    ASSERT_EQ(f.info.height, height);
    for (const Patch& p : patches) {
        for (const auto& [x, y] : {std::pair{p.x, p.y}, std::pair{p.x + p.w - 1, p.y + p.h - 1}}) {
            EXPECT_EQ(f.rgb(x, y), p.rgb) << std::hex << "pixel " << std::dec << x << "," << y;
        }
        if (p.x > 0) {
            EXPECT_EQ(f.rgb(p.x - 1, p.y), 0u) << "left of " << p.x << "," << p.y;
        }
    }
    for (size_t i = 3; i < f.pixels.size(); i += 4)
        ASSERT_EQ(f.pixels[i], 255);
}

const std::vector<Patch> kPrimaries = {
    {0, 0, 10, 10, 0xff0000},  {kWidth - 7, kHeight - 5, 7, 5, 0x00ff00},
    {100, 50, 1, 1, 0x0000ff}, {200, 100, 3, 3, 0xffffff},
    {30, 150, 5, 2, 0xff00ff},
};

TEST_F(X11Capture, GrabReadsTheScreenThroughSharedMemory) {
    auto patches = kPrimaries;
    patches.push_back({50, 120, 4, 4, 0x123456});
    patches.push_back({60, 120, 1, 1, 0xfedcba});
    expectGrabShows(*observer, kWidth, kHeight, patches);
    // Again, now that the shared image exists, after the screen changed.
    observer->fill(100, 50, 1, 1, 0x0a0b0c);
    const Frame f = grab(kWidth, kHeight);
    EXPECT_EQ(f.rgb(100, 50), 0x0a0b0cu);
}

// Servers without XShm (the grab goes over the connection) and with 16-bit colour.
TEST_F(X11Capture, GrabReadsOtherServers) {
    struct Case {
        int depth;
        std::vector<std::string> args;
    };
    for (const Case& c : {Case{24, {"-extension", "MIT-SHM"}}, Case{16, {}}}) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + (c.args.empty() ? "" : " without MIT-SHM"));
        Xvfb other(kWidth, kHeight, c.depth, c.args);
        Observer o(other.display());
        const json data = start({{"display", other.display()}});
        EXPECT_EQ(data["depth"], c.depth);
        auto patches = kPrimaries;
        if (c.depth == 24) patches.push_back({50, 120, 4, 4, 0x123456});
        expectGrabShows(o, kWidth, kHeight, patches);
        core().call("capture.stop");
    }
}

// A look at the damage reports tells what was drawn since the last grab; the grab after it into the same
// buffer fetches only that and leaves the rest of the buffer as it was. A grab without a look copies the
// whole screen, and a server without the reports says so.
TEST_F(X11Capture, ALookAtTheDamageLetsTheNextGrabFetchOnlyWhatWasDrawn) {
    struct Case {
        int depth;
        std::vector<std::string> args;
    };
    for (const Case& c : {Case{24, {}}, Case{24, {"-extension", "MIT-SHM"}}, Case{16, {}}}) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + (c.args.empty() ? "" : " without MIT-SHM"));
        Xvfb other(kWidth, kHeight, c.depth, c.args);
        Observer o(other.display());
        start({{"display", other.display()}});
        o.fill(0, 0, kWidth, kHeight, 0x000000);
        Frame f = grab(kWidth, kHeight);
        const auto grabAgain = [&] {
            f.result = core().captureFrame(f.pixels.data(), f.pixels.size(), &f.info);
            ASSERT_EQ(f.result, static_cast<int64_t>(kWidth) * kHeight * 4);
        };
        // What was drawn before the first grab is in it.
        core().call("capture.damage");
        grabAgain();
        EXPECT_EQ(core().call("capture.damage"),
                  ok({{"reports", true}, {"changed", false}, {"quiet", true}}));

        std::fill(f.pixels.begin(), f.pixels.end(), 0x11);
        o.fill(40, 30, 8, 6, 0xffffff);
        EXPECT_EQ(core().call("capture.damage"), ok({{"reports", true},
                                                     {"changed", true},
                                                     {"quiet", false},
                                                     {"x", 40},
                                                     {"y", 30},
                                                     {"width", 8},
                                                     {"height", 6}}));
        grabAgain();
        EXPECT_EQ(f.rgb(40, 30), 0xffffffu);
        EXPECT_EQ(f.rgb(47, 35), 0xffffffu);
        EXPECT_EQ(f.rgb(39, 30), 0x111111u) << "outside what was drawn, the buffer is left alone";
        EXPECT_EQ(f.rgb(48, 36), 0x111111u);

        grabAgain();
        EXPECT_EQ(f.rgb(39, 30), 0u) << "without a look the whole screen is copied";
        core().call("capture.stop");
    }
    Xvfb plain(kWidth, kHeight, 24, {"-extension", "DAMAGE"});
    start({{"display", plain.display()}});
    EXPECT_EQ(core().call("capture.damage"), ok({{"reports", false}}));
    core().call("capture.stop");
    EXPECT_EQ(core().call("capture.damage")["error"], "capture_not_started");
}

TEST_F(X11Capture, PointerMovesAndButtonsFollowTheMask) {
    ASSERT_EQ(pointer(100, 50, 0), ok({{"buttons", 0}, {"x", 100}, {"y", 50}}));
    auto p = observer->pointer();
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 50);
    EXPECT_EQ(p.mask, 0u);

    // Beyond the screen the pointer stops at its last pixel.
    ASSERT_EQ(pointer(5000, 5000, 0)["ok"], true);
    p = observer->pointer();
    EXPECT_EQ(p.x, kWidth - 1);
    EXPECT_EQ(p.y, kHeight - 1);

    struct Step {
        int buttons;
        unsigned mask;
    };
    for (const Step s : {Step{1, Button1Mask}, Step{5, Button1Mask | Button3Mask}, Step{2, Button2Mask},
                         Step{2, Button2Mask}, Step{0, 0}}) {
        ASSERT_EQ(pointer(10, 20, s.buttons)["ok"], true);
        p = observer->pointer();
        EXPECT_EQ(p.mask, s.mask) << "buttons " << s.buttons;
        EXPECT_EQ(p.x, 10);
    }
}

TEST_F(X11Capture, WheelBitsClickOncePerRisingEdge) {
    observer->watchButtons();
    observer->buttonPresses();
    for (int mask : {8, 8, 0, 8, 16 | 1, 32, 64, 64})
        ASSERT_EQ(pointer(5, 5, mask)["ok"], true);
    const auto presses = observer->buttonPresses();
    EXPECT_EQ(presses, (std::map<unsigned, int>{{1, 1}, {4, 2}, {5, 1}, {6, 1}, {7, 1}}));
    EXPECT_EQ(observer->pointer().mask, 0u); // the wheel is never left pressed
}

TEST_F(X11Capture, KeysPressWithTheShiftTheyNeed) {
    const KeyCode a = observer->keycode(XK_a);
    const KeyCode shift = observer->keycode(XK_Shift_L);
    ASSERT_EQ(key(XK_a, true), ok({{"keycode", a}, {"keysym", XK_a}, {"press", true}}));
    EXPECT_TRUE(observer->keyDown(XK_a));
    EXPECT_FALSE(observer->keyDown(XK_Shift_L));
    ASSERT_EQ(key(XK_a, false)["ok"], true);
    EXPECT_FALSE(observer->anyKeyDown());

    // Capital A is the a key with Shift; two shifted keys share one Shift until the last lets go.
    ASSERT_EQ(key(XK_A, true), ok({{"keycode", a}, {"keysym", XK_A}, {"press", true}}));
    EXPECT_TRUE(observer->keyDown(XK_a));
    EXPECT_TRUE(observer->keyDown(XK_Shift_L));
    ASSERT_EQ(key(XK_B, true)["ok"], true);
    ASSERT_EQ(key(XK_A, false)["ok"], true);
    EXPECT_FALSE(observer->keyDown(XK_a));
    EXPECT_TRUE(observer->keyDown(XK_Shift_L));
    ASSERT_EQ(key(XK_B, false)["ok"], true);
    EXPECT_FALSE(observer->anyKeyDown());
    EXPECT_NE(shift, 0);

    // Named keys go by their own key code.
    ASSERT_EQ(key(XK_Return, true),
              ok({{"keycode", observer->keycode(XK_Return)}, {"keysym", XK_Return}, {"press", true}}));
    EXPECT_TRUE(observer->keyDown(XK_Return));
    ASSERT_EQ(key(XK_Return, false)["ok"], true);
    EXPECT_FALSE(observer->anyKeyDown());
}

TEST_F(X11Capture, RepeatedPressesOfAShiftedKeyHoldShiftOnce) {
    // A peer may send a press for every auto-repeat: each release still lets go of what its key held.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(key(XK_A, true)["ok"], true);
    ASSERT_EQ(key(XK_B, true)["ok"], true);
    ASSERT_EQ(key(XK_B, true)["ok"], true);
    ASSERT_EQ(key(XK_A, false)["ok"], true);
    EXPECT_TRUE(observer->keyDown(XK_Shift_L)) << "B still needs it";
    ASSERT_EQ(key(XK_B, false)["ok"], true);
    EXPECT_FALSE(observer->anyKeyDown());
    EXPECT_EQ(core().call("capture.release"), ok({{"released", 0}}));
}

TEST_F(X11Capture, AReleaseLetsGoOfWhatItsKeysPressTookAndNoMore) {
    // A release names a keysym, but what it lets go of is what the press of its key took.
    struct Case {
        const char* what;
        std::vector<std::pair<KeySym, bool>> steps;
        bool shift_down; // after the steps, while the last pressed key is still held
        KeySym last;     // then released
    };
    const Case cases[] = {
        {"a key that is not held keeps the Shift another key holds",
         {{XK_A, true}, {XK_B, false}},
         true,
         XK_A},
        {"a key released twice lets go of the Shift another key holds only with that key",
         {{XK_A, true}, {XK_B, true}, {XK_A, false}, {XK_A, false}},
         true,
         XK_B},
        {"a shifted press released as its bare keysym lets go of its Shift", {{XK_C, true}}, true, XK_c},
    };
    for (const Case& c : cases) {
        for (const auto& [keysym, press] : c.steps)
            ASSERT_EQ(key(keysym, press)["ok"], true) << c.what;
        EXPECT_EQ(observer->keyDown(XK_Shift_L), c.shift_down) << c.what;
        ASSERT_EQ(key(c.last, false)["ok"], true) << c.what;
        EXPECT_FALSE(observer->anyKeyDown()) << c.what;
        EXPECT_EQ(core().call("capture.release"), ok({{"released", 0}})) << c.what;
    }
}

TEST_F(X11Capture, AShiftTheViewerHoldsIsNeitherPressedNorLetGoForAKeysym) {
    // Shift_L held as a key of its own is the very key a capital's Shift goes down on: it goes up when
    // neither the viewer nor a held capital wants it any more.
    struct Step {
        KeySym keysym;
        bool press;
        bool shift_down; // after the step
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a capital typed while the viewer holds Shift_L, then Shift+Right",
         {{XK_Shift_L, true, true},
          {XK_A, true, true},
          {XK_A, false, true},
          {XK_a, true, true},
          {XK_a, false, true},
          {XK_Right, true, true},
          {XK_Right, false, true},
          {XK_Shift_L, false, false}}},
        {"the viewer's Shift_L pressed while a capital holds Shift",
         {{XK_A, true, true},
          {XK_Shift_L, true, true},
          {XK_A, false, true},
          {XK_Right, true, true},
          {XK_Right, false, true},
          {XK_Shift_L, false, false}}},
        {"the viewer's Shift_L let go while a capital it shifted is held stays down for that capital",
         {{XK_Shift_L, true, true},
          {XK_A, true, true},
          {XK_Shift_L, false, true},
          {XK_B, true, true},
          {XK_A, false, true},
          {XK_B, false, false}}},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            ASSERT_EQ(key(s.keysym, s.press)["ok"], true) << c.what << ", step " << i;
            EXPECT_EQ(observer->keyDown(XK_Shift_L), s.shift_down) << c.what << ", step " << i;
        }
        EXPECT_FALSE(observer->anyKeyDown()) << c.what;
        EXPECT_EQ(core().call("capture.release"), ok({{"released", 0}})) << c.what;
    }
}

TEST_F(X11Capture, ThirdLevelKeysHoldLevel3Shift) {
    // Give a spare key a third level, then start afresh so that the backend reads the new map.
    Display* d = observer->display();
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    const KeyCode spare = static_cast<KeyCode>(max);
    KeySym* old = XGetKeyboardMapping(d, spare, 1, &per);
    std::vector<KeySym> saved(old, old + per);
    XFree(old);
    std::vector<KeySym> syms(std::max(per, 6), NoSymbol);
    syms[0] = XK_q;
    syms[1] = XK_Q;
    syms[4] = XK_ediaeresis;
    XChangeKeyboardMapping(d, spare, static_cast<int>(syms.size()), syms.data(), 1);
    XSync(d, False);
    start();
    ASSERT_NE(observer->keycode(XK_ISO_Level3_Shift), 0);

    ASSERT_EQ(key(XK_ediaeresis, true), ok({{"keycode", spare}, {"keysym", XK_ediaeresis}, {"press", true}}));
    char keys[32];
    XQueryKeymap(d, keys);
    EXPECT_TRUE((keys[spare / 8] >> (spare % 8)) & 1);
    EXPECT_TRUE(observer->keyDown(XK_ISO_Level3_Shift));
    ASSERT_EQ(key(XK_ediaeresis, false)["ok"], true);
    EXPECT_FALSE(observer->anyKeyDown());

    XChangeKeyboardMapping(d, spare, per, saved.data(), 1);
    XSync(d, False);
}

TEST_F(X11Capture, ACharacterGetsTheLevelItNeedsAndTheRestAsTheViewerHoldsIt) {
    // The viewer sends the symbol its user typed, and its own Shift or level-3 shift as keys of their
    // own. This server has a US map, whose key left of z types < > | and brokenbar on its four levels.
    observer->watchKeys();
    observer->typed();
    struct Case {
        const char* what;
        std::vector<std::pair<KeySym, bool>> steps;
        std::vector<std::string> events;
        std::string text;
    };
    const Case cases[] = {
        {"the viewer's Shift held over symbols this layout types without it, and over a capital",
         {{XK_Shift_L, true},
          {XK_slash, true},
          {XK_slash, false},
          {XK_1, true},
          {XK_1, false},
          {XK_equal, true},
          {XK_equal, false},
          {XK_A, true},
          {XK_A, false},
          {XK_Shift_L, false}},
         {"Shift_L down", "Shift_L up", "slash down", "Shift_L down", "slash up", "Shift_L up", "1 down",
          "Shift_L down", "1 up", "Shift_L up", "equal down", "Shift_L down", "equal up", "a down", "a up",
          "Shift_L up"},
         "/1=A"},
        {"a capital and a lower-case letter typed while the viewer holds Shift are both capitals",
         {{XK_Shift_L, true}, {XK_A, true}, {XK_A, false}, {XK_a, true}, {XK_a, false}, {XK_Shift_L, false}},
         {"Shift_L down", "a down", "a up", "a down", "a up", "Shift_L up"},
         "AA"},
        {"shortcuts and named keys keep the modifiers the viewer holds",
         {{XK_Control_L, true},
          {XK_slash, true},
          {XK_slash, false},
          {XK_Control_L, false},
          {XK_Super_L, true},
          {XK_equal, true},
          {XK_equal, false},
          {XK_Super_L, false},
          {XK_Shift_L, true},
          {XK_Tab, true},
          {XK_Tab, false},
          {XK_Right, true},
          {XK_Right, false},
          {XK_Shift_L, false}},
         {"Control_L down", "slash down", "slash up", "Control_L up", "Super_L down", "equal down",
          "equal up", "Super_L up", "Shift_L down", "Tab down", "Tab up", "Right down", "Right up",
          "Shift_L up"},
         "="},
        {"a symbol typed while a capital holds Shift goes without it",
         {{XK_A, true}, {XK_slash, true}, {XK_slash, false}, {XK_A, false}},
         {"Shift_L down", "a down", "Shift_L up", "slash down", "Shift_L down", "slash up", "a up",
          "Shift_L up"},
         "A/"},
        {"the viewer's level-3 shift held over symbols of the first, fourth and second level",
         {{XK_ISO_Level3_Shift, true},
          {XK_less, true},
          {XK_less, false},
          {XK_brokenbar, true},
          {XK_brokenbar, false},
          {XK_at, true},
          {XK_at, false},
          {XK_ISO_Level3_Shift, false}},
         {"ISO_Level3_Shift down", "ISO_Level3_Shift up", "less down", "ISO_Level3_Shift down", "less up",
          "Shift_L down", "less down", "less up", "Shift_L up", "ISO_Level3_Shift up", "Shift_L down",
          "2 down", "ISO_Level3_Shift down", "2 up", "Shift_L up", "ISO_Level3_Shift up"},
         "<\xa6@"},
        {"the viewer taps its own Shift while a capital it did not shift is held",
         {{XK_A, true}, {XK_Shift_L, true}, {XK_Shift_L, false}, {XK_C, true}, {XK_C, false}, {XK_A, false}},
         {"Shift_L down", "a down", "c down", "c up", "a up", "Shift_L up"},
         "AC"},
    };
    for (const Case& c : cases) {
        for (const auto& [keysym, press] : c.steps)
            ASSERT_EQ(key(keysym, press)["ok"], true) << c.what << ": " << XKeysymToString(keysym);
        const Observer::Typed t = observer->typed();
        EXPECT_EQ(t.events, c.events) << c.what;
        EXPECT_EQ(t.text, c.text) << c.what;
        EXPECT_FALSE(observer->anyKeyDown()) << c.what;
        EXPECT_EQ(core().call("capture.release"), ok({{"released", 0}})) << c.what;
    }
}

TEST_F(X11Capture, KeysymsWithoutAKeyOrASpareKeyCodeAreUnknown) {
    const std::string where = " is on no key of the keyboard map of X display " + screen().display();
    EXPECT_EQ(key(0x19, true), failure("unknown_keysym", "keysym 0x0019" + where));
    EXPECT_EQ(key(XK_dead_grave, true), failure("unknown_keysym", "keysym 0xfe50" + where));
    // Every key code given a symbol: no spare one is left for a character on no key.
    Display* d = observer->display();
    MapPatch full(d);
    int min = 0, max = 0;
    XDisplayKeycodes(d, &min, &max);
    for (int code = min; code <= max; ++code) {
        const std::vector<KeySym> row = MapPatch::rowOf(d, KeyCode(code));
        if (std::all_of(row.begin(), row.end(), [](KeySym s) { return s == NoSymbol; }))
            full.set(KeyCode(code), {XK_VoidSymbol});
    }
    start();
    EXPECT_EQ(key(0x100f000, true), failure("unknown_keysym", "keysym 0x100f000" + where));
    EXPECT_FALSE(observer->anyKeyDown());
}

TEST_F(X11Capture, HeldKeysAndCharactersOfEveryScriptArriveAsTyped) {
    // A map with Polish letters on the third level; z with a dot, ß and é are on no key of it.
    Display* d = observer->display();
    MapPatch polish(d);
    polish.set(observer->keycode(XK_a), {XK_a, XK_A, XK_a, XK_A, XK_aogonek, XK_Aogonek});
    polish.set(observer->keycode(XK_e), {XK_e, XK_E, XK_e, XK_E, XK_eogonek, XK_Eogonek});
    polish.set(observer->keycode(XK_l), {XK_l, XK_L, XK_l, XK_L, XK_lstroke, XK_Lstroke});
    polish.set(observer->keycode(XK_u), {XK_u, XK_U, XK_u, XK_U, XK_EuroSign, NoSymbol});
    start();
    const auto map = MapPatch::whole(d);
    observer->watchKeys();
    observer->typed();

    struct Step {
        KeySym keysym;
        bool press;
        bool held = false; // held until the server repeated it
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> looked_up;
    };
    constexpr KeySym kUnicode = 0x01000000;
    const Case cases[] = {
        {"the viewer's Shift over a slash held past the delay: only slashes",
         {{XK_Shift_L, true}, {XK_slash, true, true}, {XK_slash, false}, {XK_Shift_L, false}},
         {"Shift_L", "slash", "Shift_L"}},
        {"Shift+Space",
         {{XK_Shift_L, true}, {XK_space, true}, {XK_space, false}, {XK_Shift_L, false}},
         {"Shift_L", "space+Shift"}},
        {"Ctrl+Shift+Space",
         {{XK_Control_L, true},
          {XK_Shift_L, true},
          {XK_space, true},
          {XK_space, false},
          {XK_Shift_L, false},
          {XK_Control_L, false}},
         {"Control_L", "Shift_L", "space+Shift"}},
        {"AltGr with U+0105",
         {{XK_ISO_Level3_Shift, true},
          {kUnicode + 0x105, true},
          {kUnicode + 0x105, false},
          {XK_ISO_Level3_Shift, false}},
         {"ISO_Level3_Shift", "aogonek"}},
        {"Unicode keysyms of letters on the third level, on no key, and the euro sign",
         {{kUnicode + 0x119, true},
          {kUnicode + 0x119, false},
          {kUnicode + 0x142, true},
          {kUnicode + 0x142, false},
          {kUnicode + 0x17c, true},
          {kUnicode + 0x17c, false},
          {kUnicode + 0x20ac, true},
          {kUnicode + 0x20ac, false}},
         {"ISO_Level3_Shift", "eogonek", "ISO_Level3_Shift", "lstroke", "zabovedot", "ISO_Level3_Shift",
          "EuroSign"}},
        {"ß, and é held past the delay, on no key of the map",
         {{XK_ssharp, true}, {XK_ssharp, false}, {XK_eacute, true, true}, {XK_eacute, false}},
         {"ssharp", "eacute"}},
        {"a capital held past the delay", {{XK_A, true, true}, {XK_A, false}}, {"Shift_L", "A+Shift"}},
    };
    for (const Case& c : cases) {
        for (const Step& s : c.steps) {
            ASSERT_EQ(key(s.keysym, s.press)["ok"], true) << c.what << ": " << std::hex << s.keysym;
            if (s.held) {
                EXPECT_TRUE(observer->waitForRepeats(3)) << c.what;
            }
        }
        const Observer::Typed t = observer->typed();
        EXPECT_EQ(t.looked_up, c.looked_up) << c.what;
        EXPECT_EQ(t.wrong_repeats, std::vector<std::string>{}) << c.what;
        EXPECT_FALSE(observer->anyKeyDown()) << c.what;
        EXPECT_EQ(core().call("capture.release"), ok({{"released", 0}})) << c.what;
    }
    EXPECT_EQ(MapPatch::whole(d), map);
}

TEST_F(X11Capture, ReleaseLetsGoOfEverything) {
    ASSERT_EQ(key(XK_a, true)["ok"], true);
    ASSERT_EQ(key(XK_B, true)["ok"], true);
    ASSERT_EQ(pointer(7, 7, 1 | 4 | 8)["ok"], true);
    EXPECT_TRUE(observer->keyDown(XK_Shift_L));
    EXPECT_EQ(observer->pointer().mask, unsigned{Button1Mask | Button3Mask});

    // a, b, Shift, and buttons 1 and 3.
    EXPECT_EQ(core().call("capture.release"), ok({{"released", 5}}));
    EXPECT_FALSE(observer->anyKeyDown());
    EXPECT_EQ(observer->pointer().mask, 0u);
    EXPECT_EQ(core().call("capture.release"), ok({{"released", 0}}));
    // The wheel bit was forgotten too: it scrolls again.
    observer->watchButtons();
    ASSERT_EQ(pointer(7, 7, 8)["ok"], true);
    EXPECT_EQ(observer->buttonPresses(), (std::map<unsigned, int>{{4, 1}}));

    // A Shift that the viewer holds for a capital goes up once: a and Shift_L.
    ASSERT_EQ(key(XK_Shift_L, true)["ok"], true);
    ASSERT_EQ(key(XK_A, true)["ok"], true);
    EXPECT_EQ(core().call("capture.release"), ok({{"released", 2}}));
    EXPECT_FALSE(observer->anyKeyDown());
}

TEST_F(X11Capture, RestartForgetsHeldInputWithoutReleasingIt) {
    ASSERT_EQ(key(XK_a, true)["ok"], true);
    EXPECT_EQ(core().call("capture.start", {{"window", 5}})["error"], "window_not_supported");
    EXPECT_EQ(core().call("capture.release"), ok({{"released", 1}})); // the failed start kept it
    EXPECT_FALSE(observer->anyKeyDown());

    ASSERT_EQ(key(XK_a, true)["ok"], true);
    start();
    EXPECT_EQ(core().call("capture.release"), ok({{"released", 0}}));
    EXPECT_TRUE(observer->keyDown(XK_a));
    ASSERT_EQ(key(XK_a, false)["ok"], true);
    EXPECT_FALSE(observer->anyKeyDown());
}

TEST_F(X11Capture, NoDisplayIsNoDesktop) {
    core().call("capture.stop");
    {
        ScopedEnv noDisplay("DISPLAY", std::nullopt);
        const std::string message =
            "no X display was named: the display param is empty and DISPLAY is not set. A "
            "session with no X server - a service, or a text console - has no screen to share.";
        EXPECT_EQ(core().call("capture.start"), failure("no_desktop", message));
        EXPECT_EQ(core().call("capture.start", {{"display", ""}}), failure("no_desktop", message));
        const json probe = core().call("capture.probe")["data"];
        EXPECT_EQ(probe["can_share"], false);
        EXPECT_EQ(probe["can_inject"], false);
        EXPECT_EQ(probe["reason"], "no_desktop: " + message);
        EXPECT_EQ(probe["display"], nullptr);
        EXPECT_EQ(probe.size(), 9u) << probe;
    }
    EXPECT_EQ(core().call("capture.start", {{"display", ":65533"}}),
              failure("no_desktop",
                      "X display :65533 could not be opened: no X server answers there, or it does "
                      "not let this user in, so there is no screen to share."));
    EXPECT_EQ(core().call("capture.state"), ok({{"backend", "x11"}, {"running", false}}));
}

TEST_F(X11Capture, DisplayThatGoesAwayFailsCleanly) {
    const auto lost = [](const Xvfb& x) {
        return "X display " + x.display() + " closed the connection, so its screen cannot be used any more";
    };
    auto first = std::make_unique<Xvfb>(64, 48);
    start({{"display", first->display()}});
    ASSERT_EQ(grab(64, 48).result, 64 * 48 * 4);
    first->stop();

    Frame f = grab(64, 48);
    EXPECT_EQ(f.result, VESK_FRAME_FAILED);
    EXPECT_EQ(f.info.status, VESK_FRAME_FAILED);
    EXPECT_EQ(f.info.width + f.info.height + f.info.byte_count, 0);
    const json failed = failure("capture_failed", lost(*first));
    EXPECT_EQ(core().call("capture.state"), failed);
    EXPECT_EQ(key(XK_a, true), failed);
    EXPECT_EQ(pointer(1, 1, 1), failed);
    EXPECT_EQ(core().call("capture.release"),
              ok({{"released", 0}})); // the a key was held, but nobody listens
    EXPECT_EQ(core().call("capture.last_error"), ok({{"message", lost(*first)}}));
    EXPECT_EQ(core().call("capture.last_error"), ok({{"message", ""}}));

    // Two failures keep the second message, and a good grab afterwards changes nothing.
    EXPECT_EQ(grab(64, 48).result, VESK_FRAME_FAILED);
    auto second = std::make_unique<Xvfb>(64, 48);
    start({{"display", second->display()}});
    EXPECT_EQ(grab(64, 48).result, 64 * 48 * 4);
    second->stop();
    EXPECT_EQ(grab(64, 48).result, VESK_FRAME_FAILED);
    start({{"display", screen().display()}});
    EXPECT_EQ(grab(kWidth, kHeight).result, kWidth * kHeight * 4);
    EXPECT_EQ(core().call("capture.last_error"), ok({{"message", lost(*second)}}));
    EXPECT_EQ(core().call("capture.stop"), ok({{"running", false}}));
}

} // namespace

// The exact INPUT records that keys, pointer events and release_all send, through a recording SendInput.
#include "capture/win32/win32_backend.h"
#include "fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk::test {
namespace {

using capture::inject_key;
using capture::inject_pointer;
using capture::release_all;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr DWORD kUp = KEYEVENTF_KEYUP;
constexpr DWORD kExt = KEYEVENTF_EXTENDEDKEY;
constexpr DWORD kMove = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;

using InjectPointer = FakeSeat;
using ReleaseAll = FakeSeat;

uint32_t pressed(capture::Backend& b, uint32_t keysym, bool press) {
    auto code = inject_key(b, keysym, press);
    EXPECT_TRUE(code.ok()) << (code.ok() ? "" : code.error().message);
    return code.ok() ? *code : 0;
}

// Keysyms pressed and released in turn, with the SendInput calls they make; all is up again after.
struct KeySteps {
    const char* what;
    std::vector<std::pair<uint32_t, bool>> steps;
    std::vector<Events> sent;
};

class InjectKey : public FakeSeat {
protected:
    void expectSends(const std::vector<KeySteps>& cases) {
        for (const KeySteps& c : cases) {
            for (const auto& [keysym, press] : c.steps)
                pressed(*backend, keysym, press);
            EXPECT_EQ(taken(), c.sent) << c.what;
            EXPECT_TRUE(backend->ledger.idle()) << c.what;
        }
    }
};

TEST_F(InjectKey, ShiftIsPressedAroundAShiftedCharacter) {
    EXPECT_EQ(pressed(*backend, 'A', true), 'A');
    EXPECT_EQ(pressed(*backend, 'A', false), 'A');
    EXPECT_THAT(taken(), ElementsAre(ElementsAre(key(VK_SHIFT), key('A')),
                                     ElementsAre(key('A', kUp), key(VK_SHIFT, kUp))));
    EXPECT_EQ(send_log().record_size, int(sizeof(INPUT)));
    // The layout asked is the calling thread's.
    EXPECT_EQ(fake_layout().thread_asked, 0u);
    EXPECT_EQ(fake_layout().asked_with, kFakeLayoutHandle);
}

TEST_F(InjectKey, TwoShiftedCharactersShareOneShift) {
    pressed(*backend, 'A', true);
    pressed(*backend, 'B', true);
    pressed(*backend, 'A', false);
    pressed(*backend, 'B', false);
    EXPECT_THAT(taken(),
                ElementsAre(ElementsAre(key(VK_SHIFT), key('A')), ElementsAre(key('B')),
                            ElementsAre(key('A', kUp)), ElementsAre(key('B', kUp), key(VK_SHIFT, kUp))));
}

TEST_F(InjectKey, RepeatedPressesOfAShiftedCharacterHoldShiftOnce) {
    // A peer may send a press for every auto-repeat: each release still lets go of what its key held.
    pressed(*backend, 'A', true);
    pressed(*backend, 'A', true);
    pressed(*backend, 'B', true);
    pressed(*backend, 'B', true);
    pressed(*backend, 'A', false);
    pressed(*backend, 'B', false);
    EXPECT_THAT(taken(), ElementsAre(ElementsAre(key(VK_SHIFT), key('A')), ElementsAre(key('A')),
                                     ElementsAre(key('B')), ElementsAre(key('B')), ElementsAre(key('A', kUp)),
                                     ElementsAre(key('B', kUp), key(VK_SHIFT, kUp))));
    EXPECT_TRUE(backend->ledger.idle());
}

TEST_F(InjectKey, AReleaseLetsGoOfWhatItsKeysPressTookAndNoMore) {
    // A release names a keysym, but what it lets go of is what the press of its key took.
    expectSends({
        {"a key that is not held keeps the Shift another key holds",
         {{'A', true}, {'B', false}, {'A', false}},
         {{key(VK_SHIFT), key('A')}, {key('B', kUp)}, {key('A', kUp), key(VK_SHIFT, kUp)}}},
        {"a bare press released as its shifted keysym lets go of no Shift it never pressed",
         {{'a', true}, {'A', false}},
         {{key('A')}, {key('A', kUp)}}},
        {"a shifted press released as its bare keysym lets go of its Shift",
         {{'A', true}, {'a', false}},
         {{key(VK_SHIFT), key('A')}, {key('A', kUp), key(VK_SHIFT, kUp)}}},
        {"a key released twice lets go of its Shift once",
         {{'A', true}, {'B', true}, {'A', false}, {'A', false}, {'B', false}},
         {{key(VK_SHIFT), key('A')},
          {key('B')},
          {key('A', kUp)},
          {key('A', kUp)},
          {key('B', kUp), key(VK_SHIFT, kUp)}}},
    });
}

TEST_F(InjectKey, AModifierTheViewerHoldsIsNeitherPressedNorLetGoForACharacter) {
    // VK_SHIFT, VK_CONTROL and VK_MENU go down and up on the left-hand keys, which the viewer may hold
    // as keys of its own.
    constexpr uint32_t kShiftL = 0xffe1, kShiftR = 0xffe2, kControlL = 0xffe3, kRight = 0xff53,
                       kEuro = 0x20ac;
    expectSends({
        {"a capital typed while the viewer holds Shift_L, then Shift+Right",
         {{kShiftL, true},
          {'A', true},
          {'A', false},
          {'a', true},
          {'a', false},
          {kRight, true},
          {kRight, false},
          {kShiftL, false}},
         {{key(VK_LSHIFT)},
          {key('A')},
          {key('A', kUp)},
          {key('A')},
          {key('A', kUp)},
          {key(VK_RIGHT, kExt)},
          {key(VK_RIGHT, kExt | kUp)},
          {key(VK_LSHIFT, kUp)}}},
        {"the viewer's Shift_L pressed while a capital holds Shift, which is down already",
         {{'A', true}, {kShiftL, true}, {'A', false}, {kRight, true}, {kRight, false}, {kShiftL, false}},
         {{key(VK_SHIFT), key('A')},
          {key('A', kUp)},
          {key(VK_RIGHT, kExt)},
          {key(VK_RIGHT, kExt | kUp)},
          {key(VK_LSHIFT, kUp)}}},
        {"the viewer's Shift_L let go while a capital it shifted is held stays down for that capital",
         {{kShiftL, true}, {'A', true}, {kShiftL, false}, {'B', true}, {'A', false}, {'B', false}},
         {{key(VK_LSHIFT)}, {key('A')}, {key('B')}, {key('A', kUp)}, {key('B', kUp), key(VK_SHIFT, kUp)}}},
        {"Control_L held while a character needs Ctrl and Alt",
         {{kControlL, true}, {kEuro, true}, {kEuro, false}, {kControlL, false}},
         {{key(VK_LCONTROL)},
          {key(VK_MENU), key('E')},
          {key('E', kUp), key(VK_MENU, kUp)},
          {key(VK_LCONTROL, kUp)}}},
        {"Shift_R is another key: the capital's own Shift still goes up",
         {{'A', true}, {kShiftR, true}, {'A', false}, {kShiftR, false}},
         {{key(VK_SHIFT), key('A')},
          {key(VK_RSHIFT, kExt)},
          {key('A', kUp), key(VK_SHIFT, kUp)},
          {key(VK_RSHIFT, kExt | kUp)}}},
    });
}

TEST_F(InjectKey, ACharacterGetsTheShiftItNeedsAndTheRestAsTheViewerHoldsIt) {
    // The viewer sends the symbol its user typed, and its own Shift as a key of its own.
    constexpr uint32_t kShiftL = 0xffe1, kShiftR = 0xffe2, kControlL = 0xffe3, kAltL = 0xffe9, kTab = 0xff09,
                       kRight = 0xff53, kLevel3 = 0xfe03;
    expectSends({
        {"the viewer's Shift held over symbols this layout types without it, and over a capital",
         {{kShiftL, true},
          {'/', true},
          {'/', false},
          {'1', true},
          {'1', false},
          {'=', true},
          {'=', false},
          {'A', true},
          {'A', false},
          {kShiftL, false}},
         {{key(VK_LSHIFT)},
          {key(VK_LSHIFT, kUp), key(VK_OEM_2)},
          {key(VK_LSHIFT), key(VK_OEM_2, kUp)},
          {key(VK_LSHIFT, kUp), key('1')},
          {key(VK_LSHIFT), key('1', kUp)},
          {key(VK_LSHIFT, kUp), key(VK_OEM_PLUS)},
          {key(VK_LSHIFT), key(VK_OEM_PLUS, kUp)},
          {key('A')},
          {key('A', kUp)},
          {key(VK_LSHIFT, kUp)}}},
        {"a capital and a lower-case letter typed while the viewer holds Shift are both capitals",
         {{kShiftL, true}, {'A', true}, {'A', false}, {'a', true}, {'a', false}, {kShiftL, false}},
         {{key(VK_LSHIFT)}, {key('A')}, {key('A', kUp)}, {key('A')}, {key('A', kUp)}, {key(VK_LSHIFT, kUp)}}},
        {"the viewer's Shift_R goes up and down again with its extended flag",
         {{kShiftR, true}, {'1', true}, {'1', false}, {kShiftR, false}},
         {{key(VK_RSHIFT, kExt)},
          {key(VK_RSHIFT, kExt | kUp), key('1')},
          {key(VK_RSHIFT, kExt), key('1', kUp)},
          {key(VK_RSHIFT, kExt | kUp)}}},
        {"shortcuts and named keys keep the modifiers the viewer holds",
         {{kControlL, true},
          {'/', true},
          {'/', false},
          {kControlL, false},
          {kAltL, true},
          {'1', true},
          {'1', false},
          {kAltL, false},
          {kShiftL, true},
          {kTab, true},
          {kTab, false},
          {kRight, true},
          {kRight, false},
          {kShiftL, false}},
         {{key(VK_LCONTROL)},
          {key(VK_OEM_2)},
          {key(VK_OEM_2, kUp)},
          {key(VK_LCONTROL, kUp)},
          {key(VK_LMENU)},
          {key('1')},
          {key('1', kUp)},
          {key(VK_LMENU, kUp)},
          {key(VK_LSHIFT)},
          {key(VK_TAB)},
          {key(VK_TAB, kUp)},
          {key(VK_RIGHT, kExt)},
          {key(VK_RIGHT, kExt | kUp)},
          {key(VK_LSHIFT, kUp)}}},
        {"a symbol typed while a capital holds Shift goes without it",
         {{'A', true}, {'/', true}, {'/', false}, {'A', false}},
         {{key(VK_SHIFT), key('A')},
          {key(VK_SHIFT, kUp), key(VK_OEM_2)},
          {key(VK_SHIFT), key(VK_OEM_2, kUp)},
          {key('A', kUp), key(VK_SHIFT, kUp)}}},
        {"the viewer taps its own Shift while a capital it did not shift is held",
         {{'A', true}, {kShiftL, true}, {kShiftL, false}, {'C', true}, {'C', false}, {'A', false}},
         {{key(VK_SHIFT), key('A')}, {key('C')}, {key('C', kUp)}, {key('A', kUp), key(VK_SHIFT, kUp)}}},
        {"AltGr sends nothing: the character after it carries the modifiers its layout needs",
         {{kLevel3, true}, {'@', true}, {'@', false}, {kLevel3, false}},
         {{key(VK_CONTROL), key(VK_MENU), key('Q')},
          {key('Q', kUp), key(VK_CONTROL, kUp), key(VK_MENU, kUp)}}},
    });
}

TEST_F(InjectKey, ASymbolThatComesOutTheSameKeepsTheViewersShift) {
    constexpr uint32_t kShiftL = 0xffe1, kControlL = 0xffe3;
    expectSends({
        {"Shift+Space",
         {{kShiftL, true}, {' ', true}, {' ', false}, {kShiftL, false}},
         {{key(VK_LSHIFT)}, {key(VK_SPACE)}, {key(VK_SPACE, kUp)}, {key(VK_LSHIFT, kUp)}}},
        {"Ctrl+Shift+Space",
         {{kControlL, true},
          {kShiftL, true},
          {' ', true},
          {' ', false},
          {kShiftL, false},
          {kControlL, false}},
         {{key(VK_LCONTROL)},
          {key(VK_LSHIFT)},
          {key(VK_SPACE)},
          {key(VK_SPACE, kUp)},
          {key(VK_LSHIFT, kUp)},
          {key(VK_LCONTROL, kUp)}}},
    });
}

// Keys held past the keyboard delay: the host repeats the newest one on the test's clock.
class KeyRepeat : public InjectKey {
protected:
    // The repeats sent while the clock moves on by ms.
    std::vector<Events> after(int ms) {
        taken();
        clock.advance(std::chrono::milliseconds(ms));
        return taken();
    }
};

TEST_F(KeyRepeat, TheNewestKeyRepeatsWithTheLevelsItsPressNeeded) {
    constexpr uint32_t kShiftL = 0xffe1;
    pressed(*backend, kShiftL, true);
    pressed(*backend, '/', true);
    EXPECT_THAT(taken(),
                ElementsAre(ElementsAre(key(VK_LSHIFT)), ElementsAre(key(VK_LSHIFT, kUp), key(VK_OEM_2))));
    // 250 ms, then 30 a second: every 33 ms, with the Shift still lifted.
    EXPECT_THAT(after(249), IsEmpty());
    EXPECT_THAT(after(1), ElementsAre(ElementsAre(key(VK_OEM_2))));
    EXPECT_THAT(after(32), IsEmpty());
    EXPECT_THAT(after(1 + 33), ElementsAre(ElementsAre(key(VK_OEM_2)), ElementsAre(key(VK_OEM_2))));
    pressed(*backend, '/', false);
    EXPECT_THAT(taken(), ElementsAre(ElementsAre(key(VK_LSHIFT), key(VK_OEM_2, kUp))));
    EXPECT_THAT(after(2000), IsEmpty());
    pressed(*backend, kShiftL, false);
    EXPECT_TRUE(backend->ledger.idle());
}

TEST_F(KeyRepeat, DelayAndSpeedAreThisMachines) {
    struct Case {
        UINT delay;
        DWORD speed;
        int first, then;
    };
    for (const Case c : {Case{0, 31, 250, 33}, Case{3, 0, 1000, 400}, Case{1, 15, 500, 63}}) {
        fake_keyboard() = FakeKeyboard{c.delay, c.speed};
        pressed(*backend, 0xff53, true); // Right, an extended key
        EXPECT_THAT(after(c.first - 1), IsEmpty()) << c.delay;
        EXPECT_THAT(after(1), ElementsAre(ElementsAre(key(VK_RIGHT, kExt)))) << c.delay;
        EXPECT_THAT(after(c.then - 1), IsEmpty()) << c.speed;
        EXPECT_THAT(after(1), ElementsAre(ElementsAre(key(VK_RIGHT, kExt)))) << c.speed;
        pressed(*backend, 0xff53, false);
    }
    // Without SystemParametersInfoW: Windows' defaults, 500 ms and 30 a second.
    backend->SystemParametersInfoW = nullptr;
    pressed(*backend, 'a', true);
    EXPECT_THAT(after(499), IsEmpty());
    EXPECT_THAT(after(1 + 33), ElementsAre(ElementsAre(key('A')), ElementsAre(key('A'))));
}

TEST_F(KeyRepeat, TheRepeatStopsAtTheReleaseAnotherPressOrAReleaseOfEverything) {
    // An older key's release keeps the newest repeating; a Unicode character repeats as its event.
    pressed(*backend, 'a', true);
    pressed(*backend, 'b', true);
    EXPECT_THAT(after(250), ElementsAre(ElementsAre(key('B'))));
    pressed(*backend, 'a', false);
    EXPECT_THAT(after(33), ElementsAre(ElementsAre(key('B'))));
    pressed(*backend, 0xe9, true);
    EXPECT_THAT(after(250), ElementsAre(ElementsAre(key(0, KEYEVENTF_UNICODE, 0xe9))));
    pressed(*backend, 'b', false);
    EXPECT_THAT(after(33), ElementsAre(ElementsAre(key(0, KEYEVENTF_UNICODE, 0xe9))));
    pressed(*backend, 0xe9, false);
    EXPECT_THAT(after(1000), IsEmpty());

    pressed(*backend, 'A', true);
    release_all(*backend);
    EXPECT_THAT(after(1000), IsEmpty());
    pressed(*backend, 'A', true);
    backend.reset(); // capture stops
    EXPECT_THAT(after(1000), IsEmpty());
}

// A clock whose timer runs a fire that has fallen due only as it is destroyed: the thread timer's fire
// that is under way when capture stops, which destroying the timer waits for.
class DueAtStop final : public core::Clock {
public:
    core::Instant now() const override { return _now; }
    std::unique_ptr<core::Timer> timer(core::FireFn fire) override {
        return std::make_unique<Late>(*this, std::move(fire));
    }
    void pass(std::chrono::milliseconds step) { _now += step; }

private:
    struct Late final : core::Timer {
        Late(DueAtStop& clock, core::FireFn fire) : clock(clock), fire(std::move(fire)) {}
        ~Late() override {
            if (deadline && *deadline <= clock._now) fire(clock._now);
        }
        void arm(core::Instant at) override {
            if (!deadline || at < *deadline) deadline = at;
        }
        DueAtStop& clock;
        core::FireFn fire;
        std::optional<core::Instant> deadline;
    };
    core::Instant _now{};
};

TEST_F(KeyRepeat, ARepeatFallingDueAsCaptureStopsIsNotSent) {
    DueAtStop late;
    backend->clock = &late;
    pressed(*backend, 'a', true);
    taken();
    late.pass(std::chrono::seconds(1));
    backend.reset(); // capture stops while the held key's repeat is due (and user32 goes)
    EXPECT_THAT(taken(), IsEmpty());
}

TEST_F(InjectKey, LayoutModifiersArePressedInOrderWithoutHigherShiftBits) {
    EXPECT_EQ(pressed(*backend, 0x20ac, true), 'E');
    pressed(*backend, 0x20ac, false);
    EXPECT_THAT(taken(), ElementsAre(ElementsAre(key(VK_CONTROL), key(VK_MENU), key('E')),
                                     ElementsAre(key('E', kUp), key(VK_CONTROL, kUp), key(VK_MENU, kUp))));
}

TEST_F(InjectKey, UntypeableCharactersAreUnicodeEventsOnPressOnly) {
    for (uint32_t keysym : {0xe9u, 0x010000e9u, 0x0100fe03u, 0x0100ffffu}) {
        const uint16_t ch = uint16_t(keysym & 0xffff);
        EXPECT_EQ(pressed(*backend, keysym, true), ch);
        EXPECT_EQ(pressed(*backend, keysym, false), ch);
        EXPECT_THAT(taken(), ElementsAre(ElementsAre(key(0, KEYEVENTF_UNICODE, ch)))) << std::hex << keysym;
    }
    EXPECT_TRUE(backend->ledger.idle());
}

TEST_F(InjectKey, UnicodeKeysymsMapLikeTheirCharacter) {
    EXPECT_EQ(pressed(*backend, 0x01000041, true), 'A');
    EXPECT_THAT(taken(), ElementsAre(ElementsAre(key(VK_SHIFT), key('A'))));
}

TEST_F(InjectKey, UnknownKeysymsSendNothingAndAreNotCached) {
    struct Case {
        uint32_t keysym;
        const char* hex;
    };
    const Case cases[] = {
        {0x19, "0x0019"},   {0x0, "0x0000"},        {0x1f, "0x001f"},          {0xff0a, "0xff0a"}, // Linefeed
        {0xffbd, "0xffbd"},                                                                        // KP_Equal
        {0xffd6, "0xffd6"},                                                                        // F25
        {0xff20, "0xff20"},                     // Multi_key
        {0xfe00, "0xfe00"}, {0xfe01, "0xfe01"}, // ISO_Lock
        {0xfe50, "0xfe50"},                     // dead_grave
        {0xfeff, "0xfeff"}, {0xfffe00, "0xfffe00"}, {0x01010000, "0x1010000"}, {0x0100001f, "0x100001f"},
    };
    for (const Case& c : cases) {
        auto code = inject_key(*backend, c.keysym, true);
        ASSERT_FALSE(code.ok()) << c.hex;
        EXPECT_EQ(code.error(), (CallError{"unknown_keysym", std::string("keysym ") + c.hex +
                                                                 " is neither a key Windows names nor a "
                                                                 "character this layout types"}));
    }
    EXPECT_THAT(taken(), IsEmpty());
    EXPECT_THAT(backend->key_cache, IsEmpty());
}

TEST_F(InjectKey, TheTableHoldsEightySixKeysymsWhateverTheLayout) {
    int named = 0;
    for (uint32_t keysym = 0xff00; keysym <= 0xffff; ++keysym) {
        if (inject_key(*backend, keysym, true).ok()) ++named;
    }
    EXPECT_EQ(named, 86);
    EXPECT_EQ(fake_layout().lookups, 0);

    struct Case {
        uint32_t keysym;
        uint16_t vk;
        DWORD flags;
    };
    const Case cases[] = {
        {0xff08, VK_BACK, 0},      {0xff9d, VK_CLEAR, 0},       {0xff13, VK_PAUSE, kExt},
        {0xff14, VK_SCROLL, 0},    {0xff61, VK_SNAPSHOT, kExt}, {0xff95, VK_HOME, kExt},
        {0xff67, VK_APPS, kExt},   {0xff7f, VK_NUMLOCK, kExt},  {0xff80, VK_SPACE, 0},
        {0xff8d, VK_RETURN, kExt}, {0xff0d, VK_RETURN, 0},      {0xffff, VK_DELETE, kExt},
        {0xffac, VK_SEPARATOR, 0}, {0xffaf, VK_DIVIDE, kExt},   {0xffb0, VK_NUMPAD0, 0},
        {0xffb9, VK_NUMPAD9, 0},   {0xffbe, VK_F1, 0},          {0xffd5, VK_F24, 0},
        {0xffe1, VK_LSHIFT, 0},    {0xffe2, VK_RSHIFT, kExt},   {0xffe7, VK_LMENU, 0},
        {0xffe8, VK_RMENU, kExt},  {0xffeb, VK_LWIN, kExt},     {0xffec, VK_RWIN, kExt},
    };
    taken();
    for (const Case& c : cases) {
        EXPECT_EQ(pressed(*backend, c.keysym, false), c.vk);
        EXPECT_THAT(taken(), ElementsAre(ElementsAre(key(c.vk, c.flags | kUp)))) << std::hex << c.keysym;
    }
}

TEST_F(InjectKey, AMappingIsKeptForTheLifeOfTheBackend) {
    pressed(*backend, 'q', true);
    fake_layout().keys.clear(); // the layout changes: the cached mapping still holds
    EXPECT_EQ(pressed(*backend, 'q', false), 'Q');
    EXPECT_EQ(fake_layout().lookups, 1);
    EXPECT_THAT(taken(), ElementsAre(ElementsAre(key('Q')), ElementsAre(key('Q', kUp))));
}

TEST_F(InjectKey, AShortCountFailsAndKeepsTheHeldState) {
    send_log().accept = 1;
    send_log().error = 5;
    auto code = inject_key(*backend, 'A', true);
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error(),
              (CallError{"capture_failed", "SendInput: Windows accepted 1 of 2 key events; a UAC prompt "
                                           "or the secure desktop blocks injected input (error 5)"}));
    // The books kept the press: its release lets go of the key and its Shift.
    send_log().accept = UINT_MAX;
    taken();
    pressed(*backend, 'A', false);
    EXPECT_THAT(taken(), ElementsAre(ElementsAre(key('A', kUp), key(VK_SHIFT, kUp))));
}

TEST_F(InjectKey, WithoutSendInputNothingIsInjected) {
    backend->SendInput = nullptr;
    const CallError expected{"no_user32",
                             "user32.dll did not offer SendInput, so input cannot be sent to this screen"};
    auto code = inject_key(*backend, 'a', true);
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error(), expected);
    auto moved = inject_pointer(*backend, 1, 1, 1);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), expected);
    EXPECT_EQ(release_all(*backend), 0u);
    EXPECT_THAT(backend->key_cache, IsEmpty());
}

TEST_F(InjectPointer, ButtonsChangeByDifference) {
    // 1025 x 513: 1024 and 512 steps across.
    ASSERT_TRUE(inject_pointer(*backend, 512, 256, 0).ok());
    ASSERT_TRUE(inject_pointer(*backend, 512, 256, 1).ok());
    ASSERT_TRUE(inject_pointer(*backend, 512, 256, 5).ok());
    ASSERT_TRUE(inject_pointer(*backend, 512, 256, 2).ok());
    ASSERT_TRUE(inject_pointer(*backend, 512, 256, 2).ok());
    const std::string move = mouse(32767, 32767, 0, kMove);
    auto at = [](DWORD flags) { return mouse(32767, 32767, 0, flags); };
    EXPECT_THAT(taken(), ElementsAre(ElementsAre(move), ElementsAre(move, at(MOUSEEVENTF_LEFTDOWN)),
                                     ElementsAre(move, at(MOUSEEVENTF_RIGHTDOWN)),
                                     ElementsAre(move, at(MOUSEEVENTF_LEFTUP), at(MOUSEEVENTF_MIDDLEDOWN),
                                                 at(MOUSEEVENTF_RIGHTUP)),
                                     ElementsAre(move)));
    EXPECT_EQ(backend->held_buttons, 2u);
}

TEST_F(InjectPointer, TheWheelScrollsOncePerRisingEdge) {
    for (uint32_t mask : {8u, 8u, 0u, 8u, 0x78u, 0u})
        ASSERT_TRUE(inject_pointer(*backend, 0, 0, mask).ok());
    const std::string move = mouse(0, 0, 0, kMove);
    const std::string up = mouse(0, 0, 120, MOUSEEVENTF_WHEEL);
    EXPECT_THAT(
        taken(),
        ElementsAre(ElementsAre(move, up), ElementsAre(move), ElementsAre(move), ElementsAre(move, up),
                    ElementsAre(move, mouse(0, 0, -120, MOUSEEVENTF_WHEEL),
                                mouse(0, 0, -120, MOUSEEVENTF_HWHEEL), mouse(0, 0, 120, MOUSEEVENTF_HWHEEL)),
                    ElementsAre(move)));
}

TEST_F(InjectPointer, PositionsScaleToTheWholeVirtualDesktop) {
    struct Case {
        int width, height, x, y;
        LONG dx, dy;
    };
    const Case cases[] = {
        {1025, 513, 0, 0, 0, 0},
        {1025, 513, 1024, 512, 65535, 65535},
        {1025, 513, 5000, 513, 65535, 65535}, // at or beyond the edge
        {1025, 513, 1, 3, 63, 383},           // remainders dropped
        {1, 1, 0, 7, 0, 0},                   // a one-pixel desktop
    };
    for (const Case& c : cases) {
        fake_desktop() = FakeDesktop{-300, -20, c.width, c.height};
        ASSERT_TRUE(inject_pointer(*backend, c.x, c.y, 0).ok());
        EXPECT_THAT(taken(), ElementsAre(ElementsAre(mouse(c.dx, c.dy, 0, kMove)))) << c.x << "," << c.y;
    }
}

TEST_F(InjectPointer, AFailedEventKeepsTheHeldButtons) {
    send_log().accept = 0;
    send_log().error = 1;
    auto moved = inject_pointer(*backend, 0, 0, 1);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(),
              (CallError{"capture_failed", "SendInput: Windows accepted 0 of 2 pointer events; a UAC "
                                           "prompt or the secure desktop blocks injected input (error 1)"}));
    EXPECT_EQ(backend->held_buttons, 0u);
    send_log().accept = UINT_MAX;
    taken();
    ASSERT_TRUE(inject_pointer(*backend, 0, 0, 1).ok());
    EXPECT_THAT(taken(),
                ElementsAre(ElementsAre(mouse(0, 0, 0, kMove), mouse(0, 0, 0, MOUSEEVENTF_LEFTDOWN))));
}

TEST_F(InjectPointer, AnEmptyDesktopIsNoDesktop) {
    fake_desktop() = FakeDesktop{-1280, 0, 0, 800};
    auto moved = inject_pointer(*backend, 0, 0, 0);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(),
              (CallError{"no_desktop",
                         "Windows reported a 0x800 desktop at -1280,0. A session with no window station "
                         "- a service, or a disconnected remote shell - has no screen to share."}));
    EXPECT_THAT(taken(), IsEmpty());
}

TEST_F(ReleaseAll, NothingHeldSendsNothing) {
    EXPECT_EQ(release_all(*backend), 0u);
    EXPECT_THAT(taken(), IsEmpty());
}

TEST_F(ReleaseAll, LetsGoOfKeysModifiersAndButtons) {
    pressed(*backend, 0xffe4, true); // Control_R, an extended key
    pressed(*backend, 'A', true);
    ASSERT_TRUE(inject_pointer(*backend, 10, 10, 1 | 4 | 8).ok());
    taken();

    EXPECT_EQ(release_all(*backend), 5u);
    // Held keys go up with the flag they went down with (a VK_RCONTROL release without it would let go
    // of the left key), then the modifiers, then the buttons at 0, 0.
    EXPECT_THAT(taken(), ElementsAre(ElementsAre(key('A', kUp), key(VK_RCONTROL, kExt | kUp),
                                                 key(VK_SHIFT, kUp), mouse(0, 0, 0, MOUSEEVENTF_LEFTUP),
                                                 mouse(0, 0, 0, MOUSEEVENTF_RIGHTUP))));
    EXPECT_EQ(release_all(*backend), 0u);
    // The wheel bit was let go too: setting it again scrolls.
    ASSERT_TRUE(inject_pointer(*backend, 0, 0, 8).ok());
    EXPECT_THAT(taken(),
                ElementsAre(ElementsAre(mouse(0, 0, 0, kMove), mouse(0, 0, 120, MOUSEEVENTF_WHEEL))));
}

TEST_F(ReleaseAll, AShiftTheViewerHoldsForACapitalGoesUpOnce) {
    pressed(*backend, 0xffe1, true); // Shift_L
    pressed(*backend, 'A', true);
    taken();
    EXPECT_EQ(release_all(*backend), 2u);
    EXPECT_THAT(taken(), ElementsAre(ElementsAre(key('A', kUp), key(VK_LSHIFT, kUp))));
    EXPECT_TRUE(backend->ledger.idle());
}

TEST_F(ReleaseAll, AShortCountIsNoErrorAndStillClearsTheHeldState) {
    pressed(*backend, 'A', true);
    pressed(*backend, 'b', true);
    send_log().accept = 1;
    EXPECT_EQ(release_all(*backend), 1u);
    EXPECT_TRUE(backend->ledger.idle());
    // A later release of the key still sends its key-up and, with no Shift hold left, a Shift release.
    taken();
    send_log().accept = UINT_MAX;
    pressed(*backend, 'A', false);
    EXPECT_THAT(taken(), ElementsAre(ElementsAre(key('A', kUp), key(VK_SHIFT, kUp))));
    EXPECT_TRUE(backend->ledger.idle());
}

} // namespace
} // namespace vesk::test

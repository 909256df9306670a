// The hold ledger on plain key codes: the steps each key event answers, and the books left behind.
#include "capture/hold_ledger.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <variant>

namespace vesk::capture {
namespace {

// Key codes of an X11-like layer, where the ledger presses the viewer's own modifier keys, with level 3.
constexpr uint32_t kShiftL = 50, kShiftR = 62, kLevel3 = 92, kControlL = 37;
constexpr uint32_t kSlash = 61, kSpace = 65, kA = 38, kTwo = 11, kRight = 114;
constexpr uint8_t kShift = 1, kL3 = 2;

// Bit L of same_under: the key types the same symbol under the level set L.
constexpr uint32_t under(std::initializer_list<uint8_t> levels) {
    uint32_t bits = 0;
    for (uint8_t l : levels)
        bits |= 1u << l;
    return bits;
}

const PressedKey kShiftLKey{kShiftL, 0, 0, false, 1, 0};
const PressedKey kShiftRKey{kShiftR, 0, 0, false, 1, 0};
const PressedKey kLevel3Key{kLevel3, 0, 0, false, 1, 1};
const PressedKey kControlKey{kControlL, 0, 0, false, 1, -1};
const PressedKey kRightKey{kRight, 0, 0, false, 1, -1};
// '/' types bare on this map, '?' with Shift; a space is a space on every level.
const PressedKey kSlashKey{kSlash, 0, 0, true, under({0, kL3}), -1};
const PressedKey kQuestionKey{kSlash, 0, kShift, true, under({kShift, kShift | kL3}), -1};
const PressedKey kSpaceKey{kSpace, 0, 0, true, under({0, kShift, kL3, kShift | kL3}), -1};
const PressedKey kCapitalA{kA, 0, kShift, true, under({kShift, kShift | kL3}), -1};
// '@' on the third level of the key that types 2 bare.
const PressedKey kAtKey{kTwo, 0, kL3, true, under({kL3}), -1};

std::vector<LedgerModifier> x11_like() {
    return {{kShiftL, kShiftL, true}, {kLevel3, kLevel3, true}};
}

struct Up {
    uint32_t code;
    uint8_t needs = 0;
};
struct All {};
using Event = std::variant<PressedKey, Up, All>;

} // namespace

// Readable steps in a failure: "50 down", "61 up flags 1".
void PrintTo(const KeyStep& step, std::ostream* out) {
    *out << step.code << (step.press ? " down" : " up");
    if (step.flags != 0) *out << " flags " << step.flags;
}

namespace {

KeyStep down(uint32_t code, uint32_t flags = 0) {
    return {code, true, flags};
}
KeyStep up(uint32_t code, uint32_t flags = 0) {
    return {code, false, flags};
}

struct Sequence {
    const char* what;
    std::vector<std::pair<Event, KeySteps>> events;
    std::optional<uint32_t> newest = std::nullopt; // after the last event
};

void expect_sequences(std::vector<LedgerModifier> modifiers, const std::vector<Sequence>& cases) {
    for (const Sequence& c : cases) {
        HoldLedger ledger(modifiers);
        for (size_t i = 0; i < c.events.size(); ++i) {
            const auto& [event, expected] = c.events[i];
            KeySteps steps;
            if (const auto* press = std::get_if<PressedKey>(&event)) steps = ledger.press(*press);
            if (const auto* release = std::get_if<Up>(&event))
                steps = ledger.release(release->code, 0, release->needs);
            if (std::holds_alternative<All>(event)) steps = ledger.release_all();
            EXPECT_EQ(steps, expected) << c.what << ", event " << i;
        }
        EXPECT_EQ(ledger.newest(), c.newest) << c.what;
        if (!c.newest) {
            EXPECT_TRUE(ledger.idle()) << c.what;
        }
    }
}

TEST(HoldLedger, LevelsAreLiftedOnlyWhereTheKeyWouldTypeAnotherSymbolAndStayLiftedWhileItIsHeld) {
    expect_sequences(
        x11_like(),
        {
            {"the viewer's Shift over a symbol typed bare: lifted for the press, back at its release",
             {{kShiftLKey, {down(kShiftL)}},
              {kSlashKey, {up(kShiftL), down(kSlash)}},
              {Up{kSlash}, {down(kShiftL), up(kSlash)}},
              {Up{kShiftL}, {up(kShiftL)}}}},
            {"Shift+Space keeps Shift",
             {{kShiftLKey, {down(kShiftL)}},
              {kSpaceKey, {down(kSpace)}},
              {Up{kSpace}, {up(kSpace)}},
              {Up{kShiftL}, {up(kShiftL)}}}},
            {"Ctrl+Shift+Space keeps both",
             {{kControlKey, {down(kControlL)}},
              {kShiftLKey, {down(kShiftL)}},
              {kSpaceKey, {down(kSpace)}},
              {Up{kSpace}, {up(kSpace)}},
              {Up{kShiftL}, {up(kShiftL)}},
              {Up{kControlL}, {up(kControlL)}}}},
            {"the viewer lets go of the lifted Shift first: nothing is sent for it",
             {{kShiftLKey, {down(kShiftL)}},
              {kSlashKey, {up(kShiftL), down(kSlash)}},
              {Up{kShiftL}, {}},
              {Up{kSlash}, {up(kSlash)}}}},
            {"the next key event puts the levels back before it",
             {{kShiftLKey, {down(kShiftL)}},
              {kSlashKey, {up(kShiftL), down(kSlash)}},
              {kRightKey, {down(kShiftL), down(kRight)}},
              {Up{kRight}, {up(kRight)}},
              {Up{kSlash}, {up(kSlash)}},
              {Up{kShiftL}, {up(kShiftL)}}}},
            {"a capital holds Shift until its release; a symbol pressed meanwhile lifts it",
             {{kCapitalA, {down(kShiftL), down(kA)}},
              {kSlashKey, {up(kShiftL), down(kSlash)}},
              {Up{kSlash}, {down(kShiftL), up(kSlash)}},
              {Up{kA}, {up(kA), up(kShiftL)}}}},
            {"an older key's release leaves Shift lifted for the symbol that still repeats",
             {{kShiftLKey, {down(kShiftL)}},
              {kRightKey, {down(kRight)}},
              {kSlashKey, {up(kShiftL), down(kSlash)}},
              {Up{kRight}, {up(kRight)}},
              {Up{kSlash}, {down(kShiftL), up(kSlash)}},
              {Up{kShiftL}, {up(kShiftL)}}}},
            {"a capital's release while a symbol repeats: its Shift is up already and stays up",
             {{kCapitalA, {down(kShiftL), down(kA)}},
              {kSlashKey, {up(kShiftL), down(kSlash)}},
              {Up{kA}, {up(kA)}},
              {Up{kSlash}, {up(kSlash)}}}},
            {"the viewer's Shift over a capital is neither pressed nor let go for it",
             {{kShiftLKey, {down(kShiftL)}},
              {kCapitalA, {down(kA)}},
              {Up{kShiftL}, {}},
              {Up{kA}, {up(kA), up(kShiftL)}}}},
            {"Shift_R works as Shift: it is lifted as a key of its own",
             {{kShiftRKey, {down(kShiftR)}},
              {kSlashKey, {up(kShiftR), down(kSlash)}},
              {Up{kSlash}, {down(kShiftR), up(kSlash)}},
              {Up{kShiftR}, {up(kShiftR)}}}},
            {"the viewer's level 3 over a character of the second level: lifted, and Shift pressed",
             {{kLevel3Key, {down(kLevel3)}},
              {kQuestionKey, {up(kLevel3), down(kShiftL), down(kSlash)}},
              {Up{kSlash}, {down(kLevel3), up(kSlash), up(kShiftL)}},
              {Up{kLevel3}, {up(kLevel3)}}}},
            {"a third-level character under the viewer's Shift takes level 3 and lifts Shift",
             {{kShiftLKey, {down(kShiftL)}},
              {kAtKey, {up(kShiftL), down(kLevel3), down(kTwo)}},
              {Up{kTwo}, {down(kShiftL), up(kTwo), up(kLevel3)}},
              {Up{kShiftL}, {up(kShiftL)}}}},
            {"a release of a key never pressed lets go of what its mapping needs and nothing holds",
             {{Up{kSlash, kShift}, {up(kSlash), up(kShiftL)}}}},
        });
}

TEST(HoldLedger, TheNewestHeldKeyIsTheOneAHeldKeyboardRepeats) {
    expect_sequences(
        x11_like(),
        {
            {"a second key pressed over the first",
             {{kSlashKey, {down(kSlash)}}, {kRightKey, {down(kRight)}}},
             kRight},
            {"the newer key released: nothing repeats",
             {{kSlashKey, {down(kSlash)}},
              {kRightKey, {down(kRight)}},
              {Up{kRight}, {up(kRight)}},
              {Up{kSlash}, {up(kSlash)}}},
             std::nullopt},
            {"an older key released: the newest still repeats",
             {{kSlashKey, {down(kSlash)}}, {kRightKey, {down(kRight)}}, {Up{kSlash}, {up(kSlash)}}},
             kRight},
        });
    HoldLedger ledger(x11_like());
    ledger.press(kShiftLKey);
    ledger.press(kSlashKey);
    EXPECT_EQ(ledger.press_elsewhere(), (KeySteps{down(kShiftL)}));
    EXPECT_EQ(ledger.newest(), std::nullopt);
}

TEST(HoldLedger, ReleaseAllLetsGoOfWhatIsDownAndEmptiesTheBooks) {
    expect_sequences(
        x11_like(),
        {
            {"held keys, then the modifiers held for them",
             {{kCapitalA, {down(kShiftL), down(kA)}},
              {kAtKey, {up(kShiftL), down(kLevel3), down(kTwo)}},
              {All{}, {up(kTwo), up(kA), up(kLevel3)}}}},
            {"a lifted key is up already",
             {{kShiftLKey, {down(kShiftL)}},
              {kSlashKey, {up(kShiftL), down(kSlash)}},
              {All{}, {up(kSlash)}}}},
            {"the viewer's own Shift, held for a capital too, goes up once",
             {{kShiftLKey, {down(kShiftL)}}, {kCapitalA, {down(kA)}}, {All{}, {up(kA), up(kShiftL)}}}},
        });
}

TEST(HoldLedger, AModifierKeyOfItsOwnDiffersFromTheOneHeldForAKey) {
    // A Windows-like layer: VK_SHIFT goes down for a key that needs Shift, on the key the viewer knows as
    // VK_LSHIFT; VK_RSHIFT carries the extended flag; Ctrl and Alt are no levels.
    constexpr uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkLShift = 0xa0, kVkRShift = 0xa1,
                       kVkLControl = 0xa2, kVkLMenu = 0xa4, kExt = 1, kSlashVk = 0xbf, kE = 'E';
    const std::vector<LedgerModifier> windows{
        {kVkShift, kVkLShift, true}, {kVkControl, kVkLControl, false}, {kVkMenu, kVkLMenu, false}};
    const PressedKey lshift{kVkLShift, 0, 0, false, 1, 0};
    const PressedKey rshift{kVkRShift, kExt, 0, false, 1, 0};
    const PressedKey lcontrol{kVkLControl, 0, 0, false, 1, -1};
    const PressedKey slash{kSlashVk, 0, 0, true, 0b01, -1};
    const PressedKey euro{kE, 0, 2 | 4, true, 0b01, -1}; // Ctrl+Alt+E
    expect_sequences(windows, {
                                  {"VK_RSHIFT is lifted and put back with its extended flag",
                                   {{rshift, {down(kVkRShift, kExt)}},
                                    {slash, {up(kVkRShift, kExt), down(kSlashVk)}},
                                    {Up{kSlashVk}, {down(kVkRShift, kExt), up(kSlashVk)}},
                                    {Up{kVkRShift}, {up(kVkRShift, kExt)}}}},
                                  {"the Shift held for a capital is VK_SHIFT; the viewer's own is VK_LSHIFT",
                                   {{PressedKey{'A', 0, 1, true, 0b10, -1}, {down(kVkShift), down('A')}},
                                    {lshift, {}},
                                    {Up{'A'}, {up('A')}},
                                    {Up{kVkLShift}, {up(kVkLShift)}}}},
                                  {"Control_L held while a character needs Ctrl and Alt",
                                   {{lcontrol, {down(kVkLControl)}},
                                    {euro, {down(kVkMenu), down(kE)}},
                                    {Up{kE}, {up(kE), up(kVkMenu)}},
                                    {Up{kVkLControl}, {up(kVkLControl)}}}},
                              });
}

} // namespace
} // namespace vesk::capture

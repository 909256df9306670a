/*
 * Tests keysymFor, which turns a Qt key event into the keysym a rule expects or into nothing. It
 * also tests HeldKeys, which pairs each release with its press by scan code. Each EventCase builds
 * both a press and a release from the same fields, and both must map to the same keysym. The
 * native scan code and virtual key, read as xkb or Windows codes, are what tell left modifiers
 * from right ones.
 */
#include "support/async_test.h"
#include "ui/key_events.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using vesk::HeldKeys;
using vesk::keysymFor;
using vesk::NativeKeyCodes;
using Keysym = std::optional<std::uint32_t>;

namespace {

// One row of the table. "what" names the row in failure messages, and "keysym" holds the expected
// result, where std::nullopt means no keysym.
struct EventCase {
    const char* what;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    Keysym keysym;
    // A value of zero means the event carries no native code. The modifier rows without native
    // codes rely on this and expect the left-hand keysym.
    quint32 scanCode = 0;
    quint32 virtualKey = 0;
    // Says which platform's rules the scan code and virtual key are read by.
    NativeKeyCodes codes = NativeKeyCodes::Xkb;
};

class KeysymFor : public ::testing::Test {
protected:
    // An application object is made before any event is built.
    void SetUp() override { vesk::test::ensureApp(); }

    // Builds the event from the row's key, modifiers, native codes and text, with no native
    // modifiers.
    static QKeyEvent event(QEvent::Type type, const EventCase& c, bool repeat = false) {
        return QKeyEvent(type, c.key, c.modifiers, c.scanCode, c.virtualKey, 0, c.text, repeat);
    }
};

TEST_F(KeysymFor, MapsQtKeysToTheLogicalKeyTheRuleExpects) {
    const auto none = Qt::NoModifier;
    const auto keypad = Qt::KeypadModifier;
    // Letters map from the key, not the text, so Shift+a and Control+a both give 0x61. The keypad
    // modifier selects keypad keysyms: keypad 5 gives 0xFFB5, while main-block 5 gives 0x35, and a
    // keypad comma and point both give 0xFFAE. Characters beyond Latin-1 map to 0x01000000 plus
    // their code point, so й (U+0439) gives 0x01000439. For xkb rows, a keysym in the virtual key
    // wins over the keycode, and a keycode alone is enough for right Control.
    const EventCase cases[] = {
        {"a", Qt::Key_A, none, QStringLiteral("a"), 0x61},
        {"Shift+a", Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), 0x61},
        {"Control+a types a control code", Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"), 0x61},
        {"space", Qt::Key_Space, none, QStringLiteral(" "), 0x20},
        {"à, named by Qt in upper case", Qt::Key_Agrave, none, QStringLiteral("à"), 0xE0},
        {"ß", Qt::Key_ssharp, none, QStringLiteral("ß"), 0xDF},
        {"Shift+1 on a US layout", Qt::Key_Exclam, Qt::ShiftModifier, QStringLiteral("!"), 0x21},
        {"5 on the main block", Qt::Key_5, none, QStringLiteral("5"), 0x35},
        {"Enter", Qt::Key_Return, none, QStringLiteral("\r"), 0xFF0D},
        {"keypad Enter", Qt::Key_Enter, keypad, QStringLiteral("\r"), 0xFF8D},
        {"keypad 5", Qt::Key_5, keypad, QStringLiteral("5"), 0xFFB5},
        {"keypad 0", Qt::Key_0, keypad, QStringLiteral("0"), 0xFFB0},
        {"keypad *", Qt::Key_Asterisk, keypad, QStringLiteral("*"), 0xFFAA},
        {"keypad /", Qt::Key_Slash, keypad, QStringLiteral("/"), 0xFFAF},
        {"keypad -", Qt::Key_Minus, keypad, QStringLiteral("-"), 0xFFAD},
        {"keypad +", Qt::Key_Plus, keypad, QStringLiteral("+"), 0xFFAB},
        {"keypad decimal point", Qt::Key_Period, keypad, QStringLiteral("."), 0xFFAE},
        {"keypad decimal comma", Qt::Key_Comma, keypad, QStringLiteral(","), 0xFFAE},
        {"keypad =", Qt::Key_Equal, keypad, QStringLiteral("="), 0xFFBD},
        {"keypad 7 with Num Lock off", Qt::Key_Home, keypad, {}, 0xFF50},
        {"keypad decimal with Num Lock off", Qt::Key_Delete, keypad, {}, 0xFFFF},
        {"keypad 5 with Num Lock off", Qt::Key_Clear, keypad, {}, std::nullopt},
        {"Pause", Qt::Key_Pause, none, {}, 0xFF13},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, {}, 0xFF09},
        {"Page Down", Qt::Key_PageDown, none, {}, 0xFF56},
        {"Print", Qt::Key_Print, none, {}, 0xFF61},
        {"Menu", Qt::Key_Menu, none, {}, 0xFF67},
        {"F5", Qt::Key_F5, none, {}, 0xFFC2},
        {"F13 is in no table", Qt::Key_F13, none, {}, std::nullopt},
        {"Cyrillic й", 0x0419, none, QStringLiteral("й"), 0x01000439},
        {"Cyrillic й released without text", 0x0419, none, {}, std::nullopt},
        {"text from an input method", 0, none, QStringLiteral("你"), 0x01004F60},
        {"a media key", Qt::Key_VolumeUp, none, {}, std::nullopt},
        {"a dead key", Qt::Key_Dead_Acute, none, {}, std::nullopt},
        {"Qt's unknown key", Qt::Key_unknown, none, {}, std::nullopt},
        {"AltGr", Qt::Key_AltGr, none, {}, 0xFE03},
        {"Super left", Qt::Key_Super_L, none, {}, 0xFFEB},
        {"Super right", Qt::Key_Super_R, none, {}, 0xFFEC},
        {"Shift without native codes", Qt::Key_Shift, none, {}, 0xFFE1},
        {"Control without native codes", Qt::Key_Control, none, {}, 0xFFE3},
        {"Alt without native codes", Qt::Key_Alt, none, {}, 0xFFE9},
        {"Meta without native codes", Qt::Key_Meta, none, {}, 0xFFEB},
        {"xkb: Shift_R keysym", Qt::Key_Shift, none, {}, 0xFFE2, 62, 0xFFE2},
        {"xkb: Shift_L keysym wins over a keycode", Qt::Key_Shift, none, {}, 0xFFE1, 62, 0xFFE1},
        {"xkb: right Control by keycode", Qt::Key_Control, none, {}, 0xFFE4, 105},
        {"xkb: Alt_R keysym", Qt::Key_Alt, none, {}, 0xFFEA, 108, 0xFFEA},
        {"xkb: Alt_L keysym", Qt::Key_Alt, none, {}, 0xFFE9, 64, 0xFFE9},
        {"xkb: Super_R as Meta", Qt::Key_Meta, none, {}, 0xFFEC, 134, 0xFFEC},
        {"win: right Shift scan code", Qt::Key_Shift, none, {}, 0xFFE2, 0x36, 0x10, NativeKeyCodes::Windows},
        {"win: left Shift scan code", Qt::Key_Shift, none, {}, 0xFFE1, 0x2A, 0x10, NativeKeyCodes::Windows},
        {"win: right Control, extended",
         Qt::Key_Control,
         none,
         {},
         0xFFE4,
         0x11D,
         0x11,
         NativeKeyCodes::Windows},
        {"win: left Control", Qt::Key_Control, none, {}, 0xFFE3, 0x1D, 0x11, NativeKeyCodes::Windows},
        {"win: VK_RMENU", Qt::Key_Alt, none, {}, 0xFFEA, 0, 0xA5, NativeKeyCodes::Windows},
        {"win: VK_RWIN", Qt::Key_Meta, none, {}, 0xFFEC, 0x15C, 0x5C, NativeKeyCodes::Windows},
        {"win: VK_LWIN", Qt::Key_Meta, none, {}, 0xFFEB, 0x15B, 0x5B, NativeKeyCodes::Windows},
    };
    // Press and release must agree, so a rule bound to a key sees the same keysym at both ends.
    for (const auto& c : cases) {
        EXPECT_EQ(keysymFor(event(QEvent::KeyPress, c), c.codes), c.keysym) << c.what << " (press)";
        EXPECT_EQ(keysymFor(event(QEvent::KeyRelease, c), c.codes), c.keysym) << c.what << " (release)";
    }
}

// Each press is remembered by its scan code, so a release that Qt reports with different key or
// text data still gets the keysym of its press.
TEST_F(KeysymFor, HeldKeysPairsAReleaseWithItsPress) {
    HeldKeys held;
    const auto press = [&](int key, const QString& text, quint32 scan, bool repeat = false) {
        return held.keysymFor(QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, scan, 0, 0, text, repeat));
    };
    const auto release = [&](int key, quint32 scan, bool repeat = false) {
        return held.keysymFor(QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, scan, 0, 0, {}, repeat));
    };

    // A key mapped by its character types nothing at its release.
    EXPECT_EQ(press(0x0419, QStringLiteral("й"), 47), 0x01000439u);
    EXPECT_EQ(release(0x0419, 47, true), 0x01000439u); // X11 repeats come as release and press
    EXPECT_EQ(press(0x0419, QStringLiteral("й"), 47, true), 0x01000439u);
    EXPECT_EQ(release(0x0419, 47), 0x01000439u);
    EXPECT_EQ(release(0x0419, 47), std::nullopt); // paired once only

    // Shift let go before the key: Qt names the release by the unshifted character.
    EXPECT_EQ(press(Qt::Key_Exclam, QStringLiteral("!"), 10), 0x21u);
    EXPECT_EQ(release(Qt::Key_1, 10), 0x21u);

    // A release whose press this view never saw follows the rule; without scan codes Qt's key pairs.
    EXPECT_EQ(release(Qt::Key_B, 56), 0x62u);
    // With scan code zero, Escape's press and release still agree on 0xFF1B.
    EXPECT_EQ(press(Qt::Key_Escape, {}, 0), 0xFF1Bu);
    EXPECT_EQ(release(Qt::Key_Escape, 0), 0xFF1Bu);
}

} // namespace

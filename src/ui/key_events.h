#pragma once

// The logical key and the keysym of a Qt key event, found by rfb/keysyms.h's rule; the remote screen
// calls keysymFor, through HeldKeys, for every key press and release it receives.
//
// What Qt gives, and so what is sent:
// - Letters: Qt names them by their upper-case code (Key_A = 0x41) whatever was typed; the logical key
//   is the lower-case letter, so the a key sends 0x61 with or without Shift, Caps Lock or Control.
// - Other printable keys: Qt's key is the character of the current shift state (Shift+1 is Key_Exclam
//   on a US layout), and that character is the logical key; Shift travels as its own key.
// - Printable keys above Latin-1 (a Cyrillic or Greek layout): Qt's key is the upper-case code point
//   (Key 0x419 for the й key) and the event's text holds the typed character, so the press sends
//   0x01000000 + the code point of the text. A release may carry no text (or, under xcb, the text of
//   the shift state at the release); HeldKeys pairs it with its press.
// - Dead keys (Key_Dead_*) type nothing and are in no table: they are not sent, and the key after one
//   sends its own keysym, so an accent composed on this side does not reach the host.
// - Keypad keys carry Qt::KeypadModifier: digits, operators, Decimal (Key_Period, or Key_Comma on
//   layouts whose keypad types a comma), Equal and Enter map to the keypad's keysyms; with Num Lock off
//   the keypad's keys are Qt's navigation keys and send the named key they stand for (keypad 5 is then
//   Key_Clear, which is not sent).
// - Left and right Shift, Control, Alt and Meta are told apart by the native key code where the
//   platform gives one (xkb keysym or keycode on Linux, where the Super keys come as Key_Meta; virtual
//   key or scan code on Windows); without one the left key is sent. AltGraph is Key_AltGr.

#include "rfb/keysyms.h"

#include <QHash>
#include <QtGlobal>
#include <cstdint>
#include <optional>

class QKeyEvent;

namespace vesk {

// Which native key codes the events of this build's platform carry.
enum class NativeKeyCodes { Xkb, Windows };
#ifdef Q_OS_WIN
inline constexpr NativeKeyCodes kNativeKeyCodes = NativeKeyCodes::Windows;
#else
inline constexpr NativeKeyCodes kNativeKeyCodes = NativeKeyCodes::Xkb;
#endif

// The logical key of a Qt key event (see above).
LogicalKey logicalKeyOf(const QKeyEvent& event, NativeKeyCodes codes = kNativeKeyCodes);

// keysymOf for a Qt key press or release.
std::optional<std::uint32_t> keysymFor(const QKeyEvent& event, NativeKeyCodes codes = kNativeKeyCodes);

// Pairs every release with the keysym its press sent, so that the host releases what it pressed: a key
// mapped by its typed character may type nothing, or another character, at its release (Shift let go
// first). Keys are told apart by their native scan code, or by Qt's key where there is none. A release
// without a remembered press, and every press, go by keysymFor. Repeats keep the pairing.
class HeldKeys {
public:
    std::optional<std::uint32_t> keysymFor(const QKeyEvent& event, NativeKeyCodes codes = kNativeKeyCodes);

private:
    QHash<quint64, std::uint32_t> _pressed;
};

} // namespace vesk

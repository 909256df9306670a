#include "ui/key_events.h"

#include <QChar>
#include <QKeyEvent>
#include <algorithm>
#include <initializer_list>
#include <utility>

namespace vesk {

namespace {

NamedKey offset(NamedKey first, int by) {
    return NamedKey(int(first) + by);
}

bool among(quint32 value, std::initializer_list<quint32> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Whether a modifier key is the right one, from the native codes of its event.
bool isRightKey(const QKeyEvent& event, NativeKeyCodes codes) {
    const quint32 virtualKey = event.nativeVirtualKey();
    const quint32 scanCode = event.nativeScanCode();
    if (codes == NativeKeyCodes::Xkb) {
        // The keysym first (Shift, Control, Meta, Alt, Super: left, then right), else the evdev keycode.
        if (among(virtualKey, {0xFFE1, 0xFFE3, 0xFFE7, 0xFFE9, 0xFFEB})) return false;
        if (among(virtualKey, {0xFFE2, 0xFFE4, 0xFFE8, 0xFFEA, 0xFFEC})) return true;
        return among(scanCode, {62, 105, 108, 134});
    }
    // VK_LSHIFT, VK_LCONTROL, VK_LMENU, VK_LWIN and their right twins; else the scan code, in which 0x100
    // marks an extended key.
    if (among(virtualKey, {0xA0, 0xA2, 0xA4, 0x5B})) return false;
    if (among(virtualKey, {0xA1, 0xA3, 0xA5, 0x5C})) return true;
    return among(scanCode, {0x36, 0x11D, 0x138, 0x15C});
}

using KeyRow = std::pair<int, NamedKey>;

// clang-format off
// Keys that carry Qt::KeypadModifier and have a keysym of their own on the keypad.
constexpr KeyRow kKeypadKeys[] = {
    {Qt::Key_Slash, NamedKey::NumpadDivide}, {Qt::Key_Asterisk, NamedKey::NumpadMultiply},
    {Qt::Key_Minus, NamedKey::NumpadSubtract}, {Qt::Key_Plus, NamedKey::NumpadAdd},
    {Qt::Key_Period, NamedKey::NumpadDecimal}, {Qt::Key_Comma, NamedKey::NumpadDecimal},
    {Qt::Key_Equal, NamedKey::NumpadEqual}, {Qt::Key_Enter, NamedKey::NumpadEnter},
    {Qt::Key_Return, NamedKey::NumpadEnter},
};

// The named keys that need no side: Backtab is Shift+Tab, SysReq is Alt+Print.
constexpr KeyRow kNamedKeys[] = {
    {Qt::Key_Tab, NamedKey::Tab}, {Qt::Key_Backtab, NamedKey::Tab}, {Qt::Key_Return, NamedKey::Enter},
    {Qt::Key_Enter, NamedKey::NumpadEnter}, {Qt::Key_Escape, NamedKey::Escape},
    {Qt::Key_Backspace, NamedKey::Backspace}, {Qt::Key_Delete, NamedKey::Delete},
    {Qt::Key_Insert, NamedKey::Insert}, {Qt::Key_Home, NamedKey::Home}, {Qt::Key_End, NamedKey::End},
    {Qt::Key_PageUp, NamedKey::PageUp}, {Qt::Key_PageDown, NamedKey::PageDown},
    {Qt::Key_Left, NamedKey::ArrowLeft}, {Qt::Key_Up, NamedKey::ArrowUp},
    {Qt::Key_Right, NamedKey::ArrowRight}, {Qt::Key_Down, NamedKey::ArrowDown},
    {Qt::Key_CapsLock, NamedKey::CapsLock}, {Qt::Key_NumLock, NamedKey::NumLock},
    {Qt::Key_ScrollLock, NamedKey::ScrollLock}, {Qt::Key_Pause, NamedKey::Pause},
    {Qt::Key_Print, NamedKey::PrintScreen}, {Qt::Key_SysReq, NamedKey::PrintScreen},
    {Qt::Key_Menu, NamedKey::ContextMenu}, {Qt::Key_Super_L, NamedKey::MetaLeft},
    {Qt::Key_Super_R, NamedKey::MetaRight}, {Qt::Key_AltGr, NamedKey::AltGraph},
};

// Modifiers whose side comes from the native codes: the left key of each pair.
constexpr KeyRow kSidedKeys[] = {
    {Qt::Key_Shift, NamedKey::ShiftLeft}, {Qt::Key_Control, NamedKey::ControlLeft},
    {Qt::Key_Alt, NamedKey::AltLeft}, {Qt::Key_Meta, NamedKey::MetaLeft},
};
// clang-format on

template <std::size_t N> std::optional<NamedKey> lookUp(const KeyRow (&rows)[N], int key) {
    for (const auto& [qtKey, named] : rows)
        if (qtKey == key) return named;
    return std::nullopt;
}

std::optional<NamedKey> namedKey(const QKeyEvent& event, NativeKeyCodes codes) {
    const int key = event.key();
    if (event.modifiers() & Qt::KeypadModifier) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return offset(NamedKey::Numpad0, key - Qt::Key_0);
        if (auto keypad = lookUp(kKeypadKeys, key)) return keypad;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return offset(NamedKey::F1, key - Qt::Key_F1);
    if (auto sided = lookUp(kSidedKeys, key)) return offset(*sided, isRightKey(event, codes) ? 1 : 0);
    return lookUp(kNamedKeys, key);
}

} // namespace

LogicalKey logicalKeyOf(const QKeyEvent& event, NativeKeyCodes codes) {
    if (auto named = namedKey(event, codes)) return *named;
    // Printable keys: Qt's code is the upper-case form; keys above 0x10FFFF are Qt's own named keys.
    const int key = event.key();
    if (key >= 0x20 && key <= 0x10FFFF && !QChar::isSurrogate(char32_t(key)))
        return char32_t(QChar::toLower(char32_t(key)));
    return std::monostate{};
}

std::optional<std::uint32_t> keysymFor(const QKeyEvent& event, NativeKeyCodes codes) {
    return keysymOf(logicalKeyOf(event, codes), event.text());
}

std::optional<std::uint32_t> HeldKeys::keysymFor(const QKeyEvent& event, NativeKeyCodes codes) {
    const quint64 id =
        event.nativeScanCode() ? (quint64(1) << 32) | event.nativeScanCode() : quint64(event.key());
    if (event.type() == QEvent::KeyRelease) {
        const auto held = _pressed.constFind(id);
        if (held == _pressed.constEnd()) return vesk::keysymFor(event, codes);
        const std::uint32_t keysym = *held;
        if (!event.isAutoRepeat()) _pressed.erase(held);
        return keysym;
    }
    if (event.isAutoRepeat()) {
        if (const auto held = _pressed.constFind(id); held != _pressed.constEnd()) return *held;
    }
    const auto keysym = vesk::keysymFor(event, codes);
    if (keysym) _pressed.insert(id, *keysym);
    return keysym;
}

} // namespace vesk

/*
 * Checks keysymOf, which maps a key's meaning and the text it typed to a keysym or to none,
 * against a table of labelled cases. The cases fix the order of the rules: named keys come from a
 * fixed table, a key that is a character wins over what it typed, and a key with no meaning falls
 * back to the first typed character. Control characters, broken surrogates, and Latin-1 typed by a
 * key with no meaning give none.
 */
#include "rfb/keysyms.h"

#include <QString>
#include <gtest/gtest.h>

using vesk::keysymOf;
using vesk::LogicalKey;
using vesk::NamedKey;
using Keysym = std::optional<std::uint32_t>;

namespace {

// typed is empty when the key produced no text, and keysym is nullopt when nothing should be sent.
struct RuleCase {
    const char* what;
    LogicalKey key;
    QString typed;
    Keysym keysym;
};

TEST(KeysymOf, FollowsTheRulesInOrder) {
    // Beyond Latin-1 a character is sent as 0x01000000 plus its code point: € (U+20AC) gives
    // 0x010020AC, and 😀, joined from its surrogate pair as U+1F600, gives 0x0101F600.
    const RuleCase cases[] = {
        {"table: Tab", NamedKey::Tab, {}, 0xFF09},
        {"table: Enter", NamedKey::Enter, QStringLiteral("\r"), 0xFF0D},
        {"table: keypad Enter", NamedKey::NumpadEnter, QStringLiteral("\r"), 0xFF8D},
        {"table: Pause", NamedKey::Pause, {}, 0xFF13},
        {"table: Delete", NamedKey::Delete, {}, 0xFFFF},
        {"table: Meta Left", NamedKey::MetaLeft, {}, 0xFFEB},
        {"table: AltGraph", NamedKey::AltGraph, {}, 0xFE03},
        {"table: Numpad Equal", NamedKey::NumpadEqual, {}, 0xFFBD},
        {"table: Numpad 0", NamedKey::Numpad0, QStringLiteral("0"), 0xFFB0},
        {"table: Numpad 9", NamedKey::Numpad9, QStringLiteral("9"), 0xFFB9},
        {"table: F1", NamedKey::F1, {}, 0xFFBE},
        {"table: F12", NamedKey::F12, {}, 0xFFC9},
        {"letter a, typed A", U'a', QStringLiteral("A"), 0x61},
        {"letter a, typed й", U'a', QStringLiteral("й"), 0x61},
        {"space", U' ', QStringLiteral(" "), 0x20},
        {"ÿ, the last of Latin-1", U'\u00FF', {}, 0xFF},
        {"Cyrillic й", U'\u0439', QStringLiteral("й"), 0x01000439},
        {"Cyrillic й without its character", U'\u0439', {}, std::nullopt},
        {"a key with no meaning that typed €", std::monostate{}, QStringLiteral("€"), 0x010020AC},
        {"only the first character counts", std::monostate{}, QStringLiteral("€a"), 0x010020AC},
        {"a character outside the BMP", std::monostate{}, QStringLiteral("😀"), 0x0101F600},
        {"a broken surrogate pair", std::monostate{}, QString(QChar(0xD83D)), std::nullopt},
        {"a media key", std::monostate{}, {}, std::nullopt},
        {"a control code typed", std::monostate{}, QStringLiteral("\x01"), std::nullopt},
        {"a control code as the key", U'\x1B', QStringLiteral("\x1B"), std::nullopt},
        {"DEL as the key", U'\x7F', {}, std::nullopt},
        {"Latin-1 typed by a key with no meaning", std::monostate{}, QStringLiteral("é"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keysymOf(c.key, c.typed), c.keysym) << c.what;
}

} // namespace

#include "rfb/keysyms.h"

#include <QChar>
#include <array>

namespace vesk {

namespace {

// clang-format off
constexpr std::array<std::uint32_t, 58> kKeysyms = {
    0xFF09, 0xFF0D, 0xFF8D, 0xFF1B, 0xFF08, 0xFFFF, 0xFF63, 0xFF50, 0xFF57, 0xFF55, 0xFF56, // Tab .. Page Down
    0xFF51, 0xFF52, 0xFF53, 0xFF54,                                                         // arrows
    0xFFE5, 0xFF7F, 0xFF14, 0xFF13, 0xFF61, 0xFF67, // Caps Lock .. Context Menu
    0xFFE1, 0xFFE2, 0xFFE3, 0xFFE4, 0xFFE9, 0xFFEA, 0xFFEB, 0xFFEC, 0xFE03, // modifiers, AltGraph
    0xFFAF, 0xFFAA, 0xFFAD, 0xFFAB, 0xFFAE, 0xFFBD,                         // keypad operators
    0xFFB0, 0xFFB1, 0xFFB2, 0xFFB3, 0xFFB4, 0xFFB5, 0xFFB6, 0xFFB7, 0xFFB8, 0xFFB9, // keypad digits
    0xFFBE, 0xFFBF, 0xFFC0, 0xFFC1, 0xFFC2, 0xFFC3, 0xFFC4, 0xFFC5, 0xFFC6, 0xFFC7, 0xFFC8, 0xFFC9, // F1 .. F12
};
// clang-format on
static_assert(kKeysyms.size() == std::size_t(NamedKey::F12) + 1);

constexpr std::uint32_t kUnicodeKeysyms = 0x01000000;

} // namespace

std::optional<std::uint32_t> keysymOf(const LogicalKey& key, QStringView character) {
    if (const auto* named = std::get_if<NamedKey>(&key)) return kKeysyms[std::size_t(*named)];
    if (const auto* code = std::get_if<char32_t>(&key)) {
        const bool control = *code >= 0x7F && *code <= 0x9F;
        if (*code >= 32 && *code <= 255 && !control) return std::uint32_t(*code);
    }
    if (character.isEmpty()) return std::nullopt;
    char32_t first = character[0].unicode();
    if (QChar::isSurrogate(first)) {
        if (!QChar::isHighSurrogate(first) || character.size() < 2 || !character[1].isLowSurrogate())
            return std::nullopt; // a broken pair is no character
        first = QChar::surrogateToUcs4(character[0], character[1]);
    }
    if (first > 255) return kUnicodeKeysyms + first;
    return std::nullopt;
}

} // namespace vesk

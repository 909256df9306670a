/*
 * Typed addresses are checked and shown here: parseAddress drops separators and enforces the digit
 * rule, addressRule puts that rule in words, and formatAddress groups nine-digit addresses.
 */
#include "state/address.h"

namespace vesk {

std::optional<QString> parseAddress(const QString& text) {
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace() || c == u'.' || c == u'_' || c == u'-') continue;
        // Digits of other scripts are not address digits.
        if (c < u'0' || c > u'9') return std::nullopt;
        digits += c;
    }
    // "123-456 789" becomes "123456789" and is accepted; "0123 456 789" fails on its leading 0,
    // and eight digits fail on length.
    if (digits.size() < 9 || digits.size() > 12 || digits.startsWith(u'0')) return std::nullopt;
    return digits;
}

QString addressRule() {
    return QStringLiteral("A Vesk address is 9 to 12 digits and cannot start with 0.");
}

QString formatAddress(const QString& address) {
    if (address.size() != 9) return address;
    return address.left(3) + u' ' + address.mid(3, 3) + u' ' + address.right(3);
}

} // namespace vesk

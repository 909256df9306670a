/*
 * Pins down how typed text becomes a Vesk address and how an address is shown. parseAddress is
 * checked against separators, whitespace, length, a leading zero, stray characters and non-ASCII
 * digits. formatAddress is checked on its nine-digit grouping.
 */
#include "state/address.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(AddressRule, ParsesWhatPeopleType) {
    struct Case {
        QString typed;
        std::optional<QString> address;
    };
    const QString nine = QStringLiteral("123456789");
    // Together the cases fix the rule: 9 to 12 ASCII digits with no leading 0. Spaces, tabs,
    // newlines, no-break and ideographic spaces, hyphens, dots and underscores are dropped, but a
    // slash is refused.
    const Case cases[] = {
        {QStringLiteral("123 456 789"), nine},
        {QStringLiteral("123-456-789"), nine},
        {QStringLiteral("123.456.789"), nine},
        {QStringLiteral("123_456_789"), nine},
        {QStringLiteral("\t123\n456\u00a0789\u3000"), nine},
        {QStringLiteral("123456789012"), QStringLiteral("123456789012")},
        {QStringLiteral("012345678"), std::nullopt},
        {QStringLiteral("12345678"), std::nullopt},
        {QStringLiteral("1234567890123"), std::nullopt},
        {QStringLiteral("12345678a"), std::nullopt},
        {QStringLiteral("123/456/789"), std::nullopt},
        // Arabic-Indic digits are digits, but not address digits.
        {QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseAddress(c.typed), c.address) << c.typed.toStdString();
}

TEST(AddressRule, FormatsNineDigitsInThreeGroups) {
    EXPECT_EQ(formatAddress(QStringLiteral("123456789")), QStringLiteral("123 456 789"));
    // A ten-digit address comes back as typed, with no grouping.
    EXPECT_EQ(formatAddress(QStringLiteral("1234567890")), QStringLiteral("1234567890"));
    EXPECT_EQ(formatAddress(QString()), QString());
}

} // namespace
} // namespace vesk

// The field reader's rules, each against the values a broker or a hand-edited file may hold instead.
#include "support/qt_print.h"

#include "json/fields.h"
#include <climits>
#include <gtest/gtest.h>
#include <limits>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// The qint64 bounds that the readers are expected to clamp out-of-range numbers to.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// Each value stands as the member "v" of a map.
Json holding(Json value) {
    // Every reader that takes a key then looks up "v" in this one-member map.
    return Json{{"v", std::move(value)}};
}

TEST(Fields, TextsAndTheirTextForms) {
    struct Case {
        Json value;
        std::optional<QString> text;   // only a JSON text
        std::optional<QString> asText; // a text, number or boolean in its text form
    };
    // Numbers and booleans have a text form only through asText, which renders them as their JSON
    // text, so -2.5 gives "-2.5". null, maps and lists have no text form either way.
    const Case cases[] = {
        {"7", QStringLiteral("7"), QStringLiteral("7")},
        {"", QString(), QString()},
        {7, std::nullopt, QStringLiteral("7")},
        {-2.5, std::nullopt, QStringLiteral("-2.5")},
        {true, std::nullopt, QStringLiteral("true")},
        {nullptr, std::nullopt, std::nullopt},
        {Json::object({{"a", 1}}), std::nullopt, std::nullopt},
        {Json::array({"x"}), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fields::text(holding(c.value), "v"), c.text) << c.value.dump();
        EXPECT_EQ(fields::asText(holding(c.value), "v"), c.asText) << c.value.dump();
    }
    // textOr falls back on anything that is not a JSON text, even a number that asText could
    // render, and its default fallback is an empty string.
    EXPECT_EQ(fields::textOr(holding(3), "v", QStringLiteral("none")), QStringLiteral("none"));
    EXPECT_EQ(fields::textOr(Json::object(), "v"), QString());
    // A value that is not a map holds no members, whatever it is.
    for (const Json& notAMap : {Json(nullptr), Json("v"), Json::array({holding("x")})}) {
        // The last case is a list that holds a map with "v", and it still yields nothing, so
        // members are never looked for inside lists.
        EXPECT_EQ(fields::member(notAMap, "v"), nullptr) << notAMap.dump();
        EXPECT_EQ(fields::text(notAMap, "v"), std::nullopt) << notAMap.dump();
        EXPECT_EQ(fields::object(notAMap, "v"), Json::object()) << notAMap.dump();
    }
}

TEST(Fields, WholeNumbersAndIntegersAreHeldInsideTheRange) {
    struct Case {
        Json value;
        std::optional<qint64> whole;
        std::optional<qint64> integer;
    };
    // whole truncates toward zero (20.7 to 20, -20.7 to -20) and clamps to the qint64 range (2^63
    // and 1e300 to kMax). integer takes only JSON integers, clamped the same way, and gives
    // nothing for any floating value. 9007199254740993.0 cannot be held by a double and is stored
    // as 2^53, so whole reports 9007199254740992.
    const Case cases[] = {
        {20, 20, 20},
        {20.7, 20, std::nullopt},
        {-20.7, -20, std::nullopt},
        {0.5, 0, std::nullopt},
        {std::uint64_t(1) << 63, kMax, kMax},
        {std::numeric_limits<std::uint64_t>::max(), kMax, kMax},
        {kMin, kMin, kMin},
        {1e300, kMax, std::nullopt},
        {-1e300, kMin, std::nullopt},
        {9007199254740993.0, 9007199254740992, std::nullopt},
        {"20", std::nullopt, std::nullopt},
        {true, std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fields::whole(holding(c.value), "v"), c.whole) << c.value.dump();
        // The one-argument form reads the value itself instead of a member, with the same rules.
        EXPECT_EQ(fields::whole(c.value), c.whole) << c.value.dump();
        EXPECT_EQ(fields::integer(holding(c.value), "v"), c.integer) << c.value.dump();
    }
    // NaN has no whole value and is not clamped to either bound.
    EXPECT_EQ(fields::whole(Json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);

    // wholeInt truncates like whole but clamps to the int range, so kMax becomes INT_MAX.
    const struct {
        Json value;
        std::optional<int> wholeInt;
    } ints[] = {{20.7, 20},      {-20.7, -20},     {kMax, INT_MAX},
                {kMin, INT_MIN}, {1e300, INT_MAX}, {"20", std::nullopt}};
    for (const auto& c : ints)
        EXPECT_EQ(fields::wholeInt(holding(c.value), "v"), c.wholeInt) << c.value.dump();

    // A port has to be a whole number in 1..65535 after truncation, so 65535.9 gives 65535.
    // Anything else, including 65536, -1, a text or 1e300, gives 0 instead of being clamped.
    const struct {
        Json value;
        int port;
    } ports[] = {{5900, 5900}, {1, 1},  {65535, 65535}, {65535.9, 65535}, {0, 0},
                 {65536, 0},   {-1, 0}, {"5900", 0},    {1e300, 0}};
    for (const auto& c : ports)
        EXPECT_EQ(fields::port(holding(c.value), "v"), c.port) << c.value.dump();
}

// Only JSON booleans count: the texts "true" and "false" and the numbers 1 and 0 are neither true
// nor false.
TEST(Fields, TrueAndFalseAreOnlyTheBooleans) {
    const struct {
        Json value;
        bool isTrue;
        bool isFalse;
    } cases[] = {{true, true, false}, {false, false, true}, {"true", false, false}, {"false", false, false},
                 {1, false, false},   {0, false, false},    {nullptr, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(fields::isTrue(holding(c.value), "v"), c.isTrue) << c.value.dump();
        EXPECT_EQ(fields::isFalse(holding(c.value), "v"), c.isFalse) << c.value.dump();
    }
    // A missing member is neither true nor false.
    EXPECT_FALSE(fields::isTrue(Json::object(), "v"));
    EXPECT_FALSE(fields::isFalse(Json::object(), "v"));
}

TEST(Fields, MapsAndListsFallBackToEmptyOnes) {
    // object and list give an empty value of their own kind when the member is absent or of the
    // other kind.
    const Json map{{"m", {{"a", 1}}}, {"l", {1, 2}}, {"t", "x"}};
    EXPECT_EQ(fields::object(map, "m"), (Json{{"a", 1}}));
    EXPECT_EQ(fields::list(map, "l"), Json::array({1, 2}));
    for (const char* key : {"l", "t", "absent"})
        EXPECT_EQ(fields::object(map, key), Json::object()) << key;
    for (const char* key : {"m", "t", "absent"})
        EXPECT_EQ(fields::list(map, key), Json::array()) << key;
}

} // namespace
} // namespace vesk

/*
 * Pins the exact text the interface shows for file sizes, megabyte counts, two clock styles, real
 * numbers and JSON values. Each table pairs an input with its expected string, and the loop
 * streams the input into the failure message so a failing row names itself.
 */
#include "ui/formats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

TEST(Formats, SizesInKilobytesThenMegabytes) {
    // Below 1048576 bytes the size is shown in KB rounded half up: 511/1024 is about 0.499, giving
    // 0 KB, and 1536 is exactly 1.5, giving 2 KB. 1048575 still reads "1024 KB" because the switch
    // to MB depends on the byte count, not on the rounded value.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 KB"},           {511, "0 KB"},
        {512, "1 KB"},         {1535, "1 KB"},
        {1536, "2 KB"},        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},   {1572864, "1.5 MB"},
        {10485760, "10.0 MB"}, {1073741824, "1024.0 MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(sizeText(bytes), QString::fromLatin1(text)) << bytes;
}

// Up to and including exactly 10 MiB (10485760 bytes) one decimal is kept. A single byte more,
// 10485761, drops the decimal and reads "10", and 15 MiB reads "15".
TEST(Formats, MegabytesKeepOneDecimalUpToTenMebibytes) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0.0"},         {1048576, "1.0"}, {1572864, "1.5"},
        {10485760, "10.0"}, {10485761, "10"}, {15728640, "15"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(megabytesText(bytes), QString::fromLatin1(text)) << bytes;
}

// The hour has no padding while minutes and seconds are always two digits, so midnight plus nine
// seconds reads "0:00:09". A missing time gives the dash.
TEST(Formats, StatusClockDropsTheHoursLeadingZero) {
    const QDate day(2026, 3, 7);
    EXPECT_EQ(statusClock(QDateTime(day, QTime(9, 5, 7))), QStringLiteral("9:05:07"));
    EXPECT_EQ(statusClock(QDateTime(day, QTime(14, 30, 0))), QStringLiteral("14:30:00"));
    EXPECT_EQ(statusClock(QDateTime(day, QTime(0, 0, 9))), QStringLiteral("0:00:09"));
    EXPECT_EQ(statusClock(std::nullopt), QStringLiteral("—"));
}

// Seconds are cut off, not rounded: 08:05:59 is shown as 08:05.
TEST(Formats, AboutClockShowsTheDateAndMinutes) {
    EXPECT_EQ(aboutClock(QDateTime(QDate(2026, 3, 7), QTime(8, 5, 59))), QStringLiteral("2026-03-07 08:05"));
    EXPECT_EQ(aboutClock(QDateTime(QDate(2026, 12, 31), QTime(23, 59))), QStringLiteral("2026-12-31 23:59"));
}

// Whole values, including 0, negative numbers and 144, keep a ".0". Others keep their digits as
// they are, so 59.94 is not rounded to one place.
TEST(Formats, RealsAlwaysKeepADecimalPart) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"}, {0.0, "0.0"}, {59.94, "59.94"}, {1.25, "1.25"}, {-2.0, "-2.0"}, {144.0, "144.0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(realText(value), QString::fromLatin1(text)) << value;
}

TEST(Formats, JsonValuesAsRowsShowThem) {
    using Json = nlohmann::ordered_json;
    EXPECT_EQ(jsonText(Json("balanced")), QStringLiteral("balanced"));
    EXPECT_EQ(jsonText(Json(true)), QStringLiteral("true"));
    EXPECT_EQ(jsonText(Json(false)), QStringLiteral("false"));
    EXPECT_EQ(jsonText(Json(15)), QStringLiteral("15"));
    EXPECT_EQ(jsonText(Json(-3)), QStringLiteral("-3"));
    EXPECT_EQ(jsonText(Json(30.0)), QStringLiteral("30.0"));
    EXPECT_EQ(jsonText(Json::array({1, "a"})), QStringLiteral("[1,\"a\"]"));
    EXPECT_EQ(jsonText(Json::object({{"k", 1}})), QStringLiteral("{\"k\":1}"));
    EXPECT_EQ(jsonText(Json()), std::nullopt);
}

} // namespace
} // namespace vesk

// The small text forms of times, sizes and values that the pages share.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace vesk {

// What a row or chip shows for a value that is absent or empty: an em dash.
inline constexpr QStringView kDash = u"\u2014";

// The Status page's time of day: the hour without a leading zero, minutes and seconds ("9:05:07"), read
// from the time as stored; the dash without a time.
QString statusClock(const std::optional<QDateTime>& time);
// The About page's date and time to the minute ("2026-03-07 08:05").
QString aboutClock(const QDateTime& time);
// A byte count in whole KB below 1 MiB (rounded, halves away from zero), else in MB with one decimal.
QString sizeText(qint64 bytes);
// A byte count in MiB without the unit: one decimal up to 10 MiB, none above.
QString megabytesText(qint64 bytes);
// A real number in its shortest form that always keeps a decimal part ("1.0", "59.94").
QString realText(double value);
// A JSON value as a row shows it: texts as they are, true and false, whole numbers in decimal, reals as
// realText, lists and maps as compact JSON; none for null.
std::optional<QString> jsonText(const nlohmann::ordered_json& value);
// A member of a map as a row shows it (jsonText); none when the map does not hold it.
std::optional<QString> memberText(const nlohmann::ordered_json& map, const char* key);

} // namespace vesk

/*
 * Turns times, byte counts and JSON values into display strings; the byte helpers share the binary
 * units kKiB and kMiB.
 */
#include "ui/formats.h"

#include "json/fields.h"
#include <QLocale>
#include <cmath>
#include <nlohmann/json.hpp>

namespace vesk {

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1048576;

QString twoDigits(int value) {
    // Zero-pads to two digits: 5 becomes "05", 12 stays "12".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString statusClock(const std::optional<QDateTime>& time) {
    if (!time || !time->isValid()) return kDash.toString();
    const QTime t = time->time();
    // Example: 14:03:09 gives "14:03:09" and 7:00:00 gives "7:00:00".
    return QString::number(t.hour()) + u':' + twoDigits(t.minute()) + u':' + twoDigits(t.second());
}

QString aboutClock(const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    return QString::number(d.year()) + u'-' + twoDigits(d.month()) + u'-' + twoDigits(d.day()) + u' ' +
           twoDigits(t.hour()) + u':' + twoDigits(t.minute());
}

QString sizeText(qint64 bytes) {
    // Below 1 MiB the count is rounded to whole KB: 1536 bytes is 1.5 KB and shows as "2 KB". From
    // 1048576 bytes on, MB is used, so 1572864 shows as "1.5 MB".
    if (bytes < kMiB) return QString::number(std::llround(double(bytes) / kKiB)) + QStringLiteral(" KB");
    return QString::number(double(bytes) / kMiB, 'f', 1) + QStringLiteral(" MB");
}

QString megabytesText(qint64 bytes) {
    // Exactly 10 MiB still gets a decimal ("10.0"); 15 MiB gives "15".
    return QString::number(double(bytes) / kMiB, 'f', bytes <= 10 * kMiB ? 1 : 0);
}

QString realText(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // The shortest form of 2.0 is "2", so ".0" is added. A form with an exponent already contains
    // 'e', and non-finite values are returned unchanged.
    const bool plain = !text.contains(u'.') && !text.contains(u'e') && std::isfinite(value);
    return plain ? text + QStringLiteral(".0") : text;
}

std::optional<QString> jsonText(const nlohmann::ordered_json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_float()) return realText(value.get<double>());
    // Whole numbers and containers go through dump; replace swaps invalid UTF-8 in strings for the
    // replacement character instead of throwing.
    return QString::fromStdString(
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::optional<QString> memberText(const nlohmann::ordered_json& map, const char* key) {
    const nlohmann::ordered_json* value = fields::member(map, key);
    return value ? jsonText(*value) : std::nullopt;
}

} // namespace vesk

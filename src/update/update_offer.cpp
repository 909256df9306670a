#include "update/update_offer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json& answer, const char* key) {
    const auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

bool isTrue(const Json& answer, const char* key) {
    const auto it = answer.find(key);
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

// A number taken as a whole number (its fraction dropped, held within the type's range).
template <typename Int> Int wholeNumber(const Json& answer, const char* key, Int fallback) {
    const auto it = answer.find(key);
    if (it == answer.end() || !it->is_number()) return fallback;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > std::uint64_t(std::numeric_limits<Int>::max()) ? std::numeric_limits<Int>::max()
                                                                      : Int(value);
    }
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        return Int(std::clamp<std::int64_t>(value, std::numeric_limits<Int>::min(),
                                            std::numeric_limits<Int>::max()));
    }
    const double value = std::trunc(it->get<double>());
    if (std::isnan(value)) return fallback;
    if (value >= double(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    if (value <= double(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    return Int(value);
}

} // namespace

UpdateOffer UpdateOffer::fromPayload(const Json& answer) {
    UpdateOffer offer;
    if (!answer.is_object()) return offer;
    offer.version = textOf(answer, "version");
    offer.filename = textOf(answer, "filename");
    offer.url = textOf(answer, "url");
    offer.sha256 = textOf(answer, "sha256").toLower();
    offer.sizeBytes = wholeNumber<qint64>(answer, "size_bytes", 0);
    offer.arch = textOf(answer, "arch");
    offer.notes = textOf(answer, "notes");
    offer.mandatory = isTrue(answer, "mandatory");
    offer.autoUpdate = isTrue(answer, "auto_update");
    offer.checkIntervalHours = wholeNumber<int>(answer, "check_interval_hours", 12);
    return offer;
}

bool UpdateOffer::verifiable() const {
    if (sha256.size() != 64) return false;
    for (const QChar c : sha256) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

QString UpdateOffer::toString() const {
    return version + QLatin1Char(' ') + (filename.isEmpty() ? url : filename);
}

QUrl UpdateOffer::uri(const ServerTarget& target) const {
    if (url.startsWith(QLatin1String("http"))) return QUrl(url, QUrl::TolerantMode);
    return target.uri(url.startsWith(QLatin1Char('/')) ? url : QLatin1Char('/') + url);
}

QString stageName(UpdateStage stage) {
    switch (stage) {
    case UpdateStage::deferred:
        return QStringLiteral("deferred");
    case UpdateStage::downloaded:
        return QStringLiteral("downloaded");
    case UpdateStage::failed:
        return QStringLiteral("failed");
    case UpdateStage::installed:
        return QStringLiteral("installed");
    }
    return QStringLiteral("failed");
}

QString toString(UpdateStage stage) {
    return QStringLiteral("UpdateStage.") + stageName(stage);
}

QString UpdateOutcome::toString() const {
    return detail.isEmpty() ? stageName(stage) : stageName(stage) + QStringLiteral(": ") + detail;
}

QString InstallerCommand::toString() const {
    return executable + QLatin1Char(' ') + args.join(QLatin1Char(' '));
}

} // namespace vesk

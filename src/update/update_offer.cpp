/*
 * Reads the server's update offer from JSON and formats the update types as text for logs and
 * results. fromPayload fills an UpdateOffer field by field, with empty, zero or false for anything
 * absent; verifiable, toString and uri then work on that record alone.
 */
#include "update/update_offer.h"

#include "json/fields.h"

namespace vesk {

UpdateOffer UpdateOffer::fromPayload(const nlohmann::ordered_json& answer) {
    UpdateOffer offer;
    offer.version = fields::textOr(answer, "version");
    offer.filename = fields::textOr(answer, "filename");
    offer.url = fields::textOr(answer, "url");
    // Lowered here, so verifiable, which accepts only a to f, also passes a checksum sent in upper
    // case.
    offer.sha256 = fields::textOr(answer, "sha256").toLower();
    offer.sizeBytes = fields::whole(answer, "size_bytes").value_or(0);
    offer.arch = fields::textOr(answer, "arch");
    offer.notes = fields::textOr(answer, "notes");
    offer.mandatory = fields::isTrue(answer, "mandatory");
    offer.autoUpdate = fields::isTrue(answer, "auto_update");
    // Without a value, the interval keeps kDefaultCheckIntervalHours.
    if (const auto hours = fields::wholeInt(answer, "check_interval_hours"))
        offer.checkIntervalHours = *hours;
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
    // The "http" prefix covers https as well; a relative "files/x" becomes "/files/x" on target.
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
    // Reached only for a value outside the four enumerators, which then reads as failed.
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

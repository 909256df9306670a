#include "api.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>

namespace vesk::dev {

namespace {

Answer statusPage(const BrokerState& state) {
    const QByteArray page =
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Vesk development broker"
        "</title></head><body><h1>Vesk development broker</h1><p>API on port " +
        QByteArray::number(state.apiPort) + ", " + QByteArray::number(state.registry.all().size()) +
        " machine(s) registered.</p></body></html>\n";
    return {.contentType = "text/html; charset=utf-8", .body = page};
}

Answer problemReport(BrokerState& state, const Call& call) {
    Submission report = submission(state, call, objectBody(call));
    report.id = QStringLiteral("report-%1").arg(++state.reportsReceived);
    const std::string id = report.id.toStdString();
    BrokerState::keep(state.problemReports, std::move(report));
    return okAnswer({{"id", id}});
}

Answer logBundle(BrokerState& state, const Call& call) {
    BrokerState::keep(state.logBundles, submission(state, call, objectBody(call)));
    return okAnswer();
}

Answer updateResult(BrokerState& state, const Call& call) {
    BrokerState::keep(state.updateResults, submission(state, call, objectBody(call)));
    return okAnswer();
}

// A query value with "+" read as a blank, as the client encodes one.
QString queryValue(const QString& query, const QString& key) {
    QString plus = query;
    plus.replace(u'+', QStringLiteral("%20"));
    return QUrlQuery(plus).queryItemValue(key, QUrl::FullyDecoded);
}

// An offer made for this architecture before one made for every architecture.
const UpdateOffer* findOffer(const BrokerState& state, const QString& channel, const QString& arch) {
    const UpdateOffer* general = nullptr;
    for (const UpdateOffer& offer : state.offers) {
        if (offer.channel != channel) continue;
        if (offer.arch == arch) return &offer;
        if (offer.arch.isEmpty() && !general) general = &offer;
    }
    return general;
}

Answer updateCheck(BrokerState& state, const Call& call) {
    QString channel = queryValue(call.request.query, QStringLiteral("channel"));
    if (channel.isEmpty()) channel = QStringLiteral("stable");
    const QString arch = queryValue(call.request.query, QStringLiteral("arch"));
    if (const UpdateOffer* offer = findOffer(state, channel, arch)) {
        const QByteArray package = state.package(offer->filename).value_or(QByteArray());
        const QString digest =
            package.isNull()
                ? QString()
                : QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
        const QString url = offer->url.value_or(
            u"downloads/" + QString::fromLatin1(QUrl::toPercentEncoding(offer->filename)));
        return okAnswer({{"update_available", true},
                         {"version", offer->version.toStdString()},
                         {"filename", offer->filename.toStdString()},
                         {"url", url.toStdString()},
                         {"sha256", offer->sha256.value_or(digest).toStdString()},
                         {"size_bytes", offer->sizeBytes.value_or(package.size())},
                         {"arch", (offer->arch.isEmpty() ? arch : offer->arch).toStdString()},
                         {"notes", offer->notes.toStdString()},
                         {"mandatory", offer->mandatory},
                         {"auto_update", offer->autoUpdate},
                         {"check_interval_hours", offer->checkIntervalHours},
                         {"channel", channel.toStdString()}});
    }
    return okAnswer({{"update_available", false}});
}

// Public: the client's updater never sends its token.
Answer download(const BrokerState& state, const Call& call) {
    const auto package = state.package(call.ids.value(0));
    if (!package) throw Refusal(404, "not_found", "no package " + call.ids.value(0).toStdString() + " here");
    return {.contentType = "application/octet-stream", .body = *package};
}

} // namespace

void addServiceRoutes(Router& router, BrokerState& state) {
    router.add("GET", "/", [&state](const Call&) { return statusPage(state); });
    router.add("GET", "/v1/config",
               [&state](const Call&) { return Answer{.body = jsonBytes(state.configAnswer())}; });
    router.add("GET", "/v1/ping", [](const Call&) { return okAnswer(); });
    router.add("POST", "/v1/errors/report", [&state](const Call& c) { return problemReport(state, c); });
    router.add("POST", "/v1/errors/bundle", [&state](const Call& c) { return logBundle(state, c); });
    router.add("GET", "/v1/updates/check", [&state](const Call& c) { return updateCheck(state, c); });
    router.add("POST", "/v1/updates/result", [&state](const Call& c) { return updateResult(state, c); });
    router.add("GET", "/downloads/<id>", [&state](const Call& c) { return download(state, c); });
}

} // namespace vesk::dev

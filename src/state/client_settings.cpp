/*
 * Reads a settings document into ClientSettings, giving each member its one fallback.
 * readClientSettings splits out the server, connection, quality, access and advanced sections as
 * maps ({} when absent). It reads each field through typed helpers and builds the viewer offer
 * from the connection and quality sections. sameServer compares only the three fields that pick
 * the server link, so settings that differ elsewhere still name the same server.
 */
#include "state/client_settings.h"

#include "json/fields.h"
#include <algorithm>

namespace vesk {

namespace {

using Json = ClientSettings::Json;

// The member as stored when the section has it, else the fallback.
Json storedOr(const Json& section, const char* key, Json fallback) {
    // The member is returned whatever its JSON type; the fallback applies only when the member is
    // absent.
    const Json* value = fields::member(section, key);
    return value ? *value : std::move(fallback);
}

// The number before the first "-"; 5900 when there is none.
int firstPortIn(const QString& range) {
    bool ok = false;
    // For example, "5900-5910" gives 5900 and " 6000 " gives 6000. Both "" and "-5900" have no
    // number before the dash, so toInt fails and 5900 is used.
    const int port = range.section(QLatin1Char('-'), 0, 0).trimmed().toInt(&ok);
    return ok ? port : 5900;
}

// A number above 0, taken as a whole number; none for anything else.
std::optional<qint64> positive(const Json& section, const char* key) {
    const Json* value = fields::member(section, key);
    // Numbers of 0 or below, strings, booleans and null all give none. The negated comparison also
    // rejects a NaN.
    if (!value || !value->is_number() || !(value->get<double>() > 0)) return std::nullopt;
    return fields::whole(*value);
}

Json offerOf(const Json& connection, const Json& quality) {
    Json offer = Json::object();
    // The encrypt member is copied as stored, whatever its type, unlike the number checks below.
    if (const Json* encrypt = fields::member(connection, "encrypt")) offer["encrypted"] = *encrypt;
    if (const auto fps = positive(quality, "fps")) offer["fps"] = *fps;
    if (const auto depth = positive(quality, "color_depth")) offer["color_depth"] = *depth;
    // The preset is only offered when it is a text.
    if (const auto preset = fields::text(quality, "preset")) offer["quality"] = fields::jsonText(*preset);
    return offer;
}

} // namespace

bool sameServer(const ClientSettings& a, const ClientSettings& b) {
    return a.serverTarget == b.serverTarget && a.serverHost == b.serverHost && a.apiPort == b.apiPort;
}

ClientSettings readClientSettings(const Json& document) {
    const Json server = fields::object(document, "server");
    const Json connection = fields::object(document, "connection");
    const Json quality = fields::object(document, "quality");
    const Json access = fields::object(document, "access");
    const Json advanced = fields::object(document, "advanced");

    ClientSettings s;
    s.clientName = fields::textOr(document, "client_name");
    s.serverTarget = fields::textOr(server, "target", QStringLiteral("production"));
    s.serverHost = fields::textOr(server, "host").trimmed();
    s.apiPort = fields::wholeInt(server, "api_port").value_or(kDefaultApiPort);
    s.listeningPort = firstPortIn(fields::textOr(connection, "port_range"));
    s.encryption =
        fields::isFalse(connection, "encrypt") ? Json("none") : storedOr(connection, "cipher", "aes256-gcm");
    s.defaultColorDepth = storedOr(quality, "color_depth", 32);
    s.defaultQuality = storedOr(quality, "preset", "auto");
    // For example, 0 becomes 1, 120 becomes 60, and an absent fps gives 20.
    s.hostFps = int(std::clamp<qint64>(fields::whole(quality, "fps").value_or(20), 1, 60));
    s.inputAllowed = fields::isTrue(access, "allow_remote_input") && !fields::isTrue(access, "view_only");
    s.viewerOffer = offerOf(connection, quality);
    const QString channel = fields::textOr(advanced, "update_channel");
    // An absent or empty channel both read as stable.
    s.updateChannel = channel.isEmpty() ? QStringLiteral("stable") : channel;
    s.checkIntervalHours = fields::whole(advanced, "update_check_interval_hours");
    s.autoUpdate = fields::isTrue(advanced, "auto_update");
    s.lastVersion = fields::textOr(advanced, "last_version");
    return s;
}

} // namespace vesk

// The members of the settings document that the client acts on, read once from every document the
// controller applies, each with the one fallback it takes when the document lacks the member or holds it
// in another type. (The core answers every member, so the fallbacks count before the first load, for a
// core that is not loaded, and for a hand-edited file.)
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk {

// The broker's API port, unless the settings or the server's configuration name another.
inline constexpr int kDefaultApiPort = 5199;

struct ClientSettings {
    using Json = nlohmann::ordered_json;

    // client_name: the name that peers and the server see; "" for the inventory's host name.
    QString clientName;
    // server.target, server.host (trimmed; used by the custom target) and server.api_port.
    QString serverTarget;
    QString serverHost;
    int apiPort = 0;
    // The first number of connection.port_range.
    int listeningPort = 0;
    // What the registration announces: "none" when connection.encrypt is exactly false, else
    // connection.cipher as stored; quality.color_depth and quality.preset as stored.
    Json encryption;
    Json defaultColorDepth;
    Json defaultQuality;
    // The host's capture rate: quality.fps, clamped to 1 to 60.
    int hostFps = 0;
    // The access settings let a viewer's keyboard and mouse in: access.allow_remote_input is true and
    // access.view_only is not.
    bool inputAllowed = false;
    // The options a viewer asks the host for: encrypted, fps, color_depth and quality, each only when the
    // setting has a usable value.
    Json viewerOffer;
    // advanced.update_channel; advanced.update_check_interval_hours as whole hours (none when it is not a
    // number: the offer's interval counts then); advanced.auto_update; advanced.last_version.
    QString updateChannel;
    std::optional<qint64> checkIntervalHours;
    bool autoUpdate = false;
    QString lastVersion;

    bool operator==(const ClientSettings&) const = default;
};

// The same server.target, server.host and server.api_port: the settings name the same server link.
bool sameServer(const ClientSettings& a, const ClientSettings& b);

// The client's reading of a settings document (any value; one that is not a map reads as {}).
ClientSettings readClientSettings(const nlohmann::ordered_json& document);

} // namespace vesk

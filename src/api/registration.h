// The broker's answer to a registration or a handshake, and to a token renewal.
#pragma once

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk {

struct Registration {
    QString address;
    std::optional<QString> secret;
    QString token;
    QDateTime expiresAt; // local time
    nlohmann::ordered_json policy = nlohmann::ordered_json::object();

    // Raises ApiException when the answer carries no text "token".
    static Registration fromPayload(const nlohmann::ordered_json& payload);
};

struct TokenRenewal {
    QDateTime expiresAt;
    QString token;

    static TokenRenewal fromPayload(const nlohmann::ordered_json& payload);
};

} // namespace vesk

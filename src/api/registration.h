// The broker's answer to a registration or a handshake, and to a token renewal.
#pragma once

#include "async/clock.h"

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk {

// The answer's "expires_in" as whole seconds, 3600 when absent; held within some 30 million years either
// way, so that adding it to a time cannot overflow.
qint64 lifetimeSeconds(const nlohmann::ordered_json& answer);

struct Registration {
    QString address;
    std::optional<QString> secret;
    QString token;
    QDateTime expiresAt; // local time
    nlohmann::ordered_json policy = nlohmann::ordered_json::object();

    // Raises ApiException when the answer carries no text "token". The expiry counts from clock's now.
    static Registration fromPayload(const nlohmann::ordered_json& payload,
                                    const Clock& clock = systemClock());
};

struct TokenRenewal {
    QDateTime expiresAt;
    QString token;

    static TokenRenewal fromPayload(const nlohmann::ordered_json& payload,
                                    const Clock& clock = systemClock());
};

} // namespace vesk

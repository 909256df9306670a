#include "api/registration.h"

#include "api/api_exception.h"

#include <algorithm>
#include <cmath>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

std::optional<QString> textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QString requiredToken(const Json& payload) {
    const auto token = textOf(payload, "token");
    if (!token)
        throw ApiException(0, QStringLiteral("bad_response"), QStringLiteral("the answer carries no token"));
    return *token;
}

// Now plus "expires_in" seconds, the fraction dropped; an hour when absent.
QDateTime expiryOf(const Json& payload, const Clock& clock) {
    const auto it = payload.find("expires_in");
    double seconds = 3600;
    if (it != payload.end() && it->is_number()) seconds = std::trunc(it->get<double>());
    return QDateTime::fromMSecsSinceEpoch(clock.unixMilliseconds())
        .addSecs(static_cast<qint64>(std::clamp(seconds, -1e15, 1e15)));
}

} // namespace

Registration Registration::fromPayload(const Json& payload, const Clock& clock) {
    Registration registration;
    registration.token = requiredToken(payload);
    registration.expiresAt = expiryOf(payload, clock);
    if (const auto address = textOf(payload, "address")) {
        registration.address = *address;
    } else if (const auto client = payload.find("client"); client != payload.end() && client->is_object()) {
        registration.address = textOf(*client, "address").value_or(QString());
    }
    registration.secret = textOf(payload, "secret");
    if (const auto policy = payload.find("policy"); policy != payload.end() && policy->is_object()) {
        registration.policy = *policy;
    }
    return registration;
}

TokenRenewal TokenRenewal::fromPayload(const Json& payload, const Clock& clock) {
    return TokenRenewal{expiryOf(payload, clock), requiredToken(payload)};
}

} // namespace vesk

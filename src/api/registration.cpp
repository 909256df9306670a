/*
 * Turns a registration, handshake or renewal answer into its fields. The token must be present,
 * and the expiry is the given clock's now plus the clamped lifetime.
 */
#include "api/registration.h"

#include "api/api_exception.h"

#include "json/fields.h"
#include <algorithm>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// The bound of the clamp in lifetimeSeconds, which keeps addSecs on a millisecond date from
// overflowing.
constexpr qint64 kLongestLifetime = 1'000'000'000'000'000; // seconds, some 30 million years

QString requiredToken(const Json& payload) {
    const auto token = fields::text(payload, "token");
    if (!token)
        throw ApiException(0, QStringLiteral("bad_response"), QStringLiteral("the answer carries no token"));
    return *token;
}

// Now plus "expires_in" seconds, the fraction dropped; an hour when absent.
QDateTime expiryOf(const Json& payload, const Clock& clock) {
    // The clamp keeps negative lifetimes, so "expires_in" of -60 gives an expiry one minute before
    // now.
    return QDateTime::fromMSecsSinceEpoch(clock.unixMilliseconds()).addSecs(lifetimeSeconds(payload));
}

} // namespace

qint64 lifetimeSeconds(const Json& answer) {
    // Held to what a date can still count, whatever the server names.
    return std::clamp<qint64>(fields::whole(answer, "expires_in").value_or(3600), -kLongestLifetime,
                              kLongestLifetime);
}

Registration Registration::fromPayload(const Json& payload, const Clock& clock) {
    Registration registration;
    registration.token = requiredToken(payload);
    registration.expiresAt = expiryOf(payload, clock);
    // A top-level "address" wins; otherwise the "address" inside the "client" object is taken.
    registration.address = fields::text(payload, "address")
                               .value_or(fields::textOr(fields::object(payload, "client"), "address"));
    registration.secret = fields::text(payload, "secret");
    registration.policy = fields::object(payload, "policy");
    return registration;
}

TokenRenewal TokenRenewal::fromPayload(const Json& payload, const Clock& clock) {
    return TokenRenewal{expiryOf(payload, clock), requiredToken(payload)};
}

} // namespace vesk

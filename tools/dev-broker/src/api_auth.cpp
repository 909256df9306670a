#include "api.h"

namespace vesk::dev {

namespace {

void checkEnrollmentKey(const Registry& registry, const QString& key) {
    if (registry.mode == EnrollmentMode::Open) return;
    if (key.isEmpty()) throw Refusal(403, "enrollment_required", "this server asks for an enrolment key");
    if (!registry.keys.contains(key))
        throw Refusal(403, "enrollment_required", "that enrolment key is not accepted here");
}

// The preferred address when it is valid and free for this machine; else the one it holds; else a new one.
QString chooseAddress(const Registry& registry, const ClientInfo& client, const QString& preferred) {
    if (validAddress(preferred) && !registry.addressTaken(preferred, client.installUuid)) return preferred;
    if (!client.address.isEmpty() && !registry.addressTaken(client.address, client.installUuid))
        return client.address;
    return registry.freeAddress();
}

qint64 lifetime(const BrokerState& state) {
    return state.registry.lifetime.count();
}

Answer registerClient(BrokerState& state, const Call& call) {
    const Json body = objectBody(call);
    const QString uuid = requiredText(body, "install_uuid");
    if (uuid.isEmpty()) throw Refusal(400, "bad_request", "install_uuid is empty");
    const QString preferred = optionalText(body, "preferred_address").value_or(QString());
    const QString name = optionalText(body, "name").value_or(QString());
    const QString hostname = optionalText(body, "hostname").value_or(QString());
    checkEnrollmentKey(state.registry, optionalText(body, "enrollment_key").value_or(QString()));

    // A known machine keeps its row and its secret, so that overlapping enrolments agree on the secret.
    ClientInfo* known = state.registry.byUuid(uuid);
    if (known && known->removed) known = nullptr;
    if (known && state.registry.refuseReRegistration)
        throw Refusal(403, "re_registration_denied",
                      "this server does not let a registered machine enrol again");
    ClientInfo& client = known ? *known : state.registry.create(uuid);

    client.address = chooseAddress(state.registry, client, preferred);
    client.name = name;
    client.hostname = hostname;
    client.profile = body;
    client.profile.erase("enrollment_key");
    takeInventory(client, body);

    const std::string address = client.address.toStdString();
    return okAnswer({{"address", address},
                     {"secret", client.secret.toStdString()},
                     {"token", state.registry.issueToken(uuid).toStdString()},
                     {"expires_in", lifetime(state)},
                     {"policy", state.policy},
                     {"client", {{"address", address}, {"name", name.toStdString()}}},
                     {"pending", 0}});
}

bool sameSecret(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    if (x.size() != y.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0;
}

Answer handshake(BrokerState& state, const Call& call) {
    const Json body = objectBody(call);
    const QString uuid = requiredText(body, "install_uuid");
    const QString secret = requiredText(body, "secret");
    ClientInfo* client = state.registry.byUuid(uuid);
    if (!client) throw Refusal(401, "handshake_failed", "this machine is not registered here");
    if (client->removed)
        throw Refusal(403, "client_removed", "this machine was removed from the server; enrol again");
    if (!sameSecret(secret, client->secret))
        throw Refusal(401, "handshake_failed", "the secret does not match this machine");
    takeInventory(*client, body);
    return okAnswer({{"address", client->address.toStdString()},
                     {"token", state.registry.issueToken(uuid).toStdString()},
                     {"expires_in", lifetime(state)},
                     {"policy", state.policy}});
}

Answer refresh(BrokerState& state, const Call& call) {
    ClientInfo& client = authenticated(state, call);
    return okAnswer({{"token", state.registry.issueToken(client.installUuid).toStdString()},
                     {"expires_in", lifetime(state)}});
}

// The row and its address stay, so a later enrolment with the same preferred address gets it back.
Answer deauthenticate(BrokerState& state, const Call& call) {
    authenticated(state, call);
    state.registry.revoke(state.registry.bearer(call.request).token);
    return okAnswer();
}

} // namespace

void addAuthRoutes(Router& router, BrokerState& state) {
    router.add("POST", "/v1/auth/register", [&state](const Call& c) { return registerClient(state, c); });
    router.add("POST", "/v1/auth/handshake", [&state](const Call& c) { return handshake(state, c); });
    router.add("POST", "/v1/auth/refresh", [&state](const Call& c) { return refresh(state, c); });
    router.add("POST", "/v1/auth/deauthenticate",
               [&state](const Call& c) { return deauthenticate(state, c); });
}

} // namespace vesk::dev

#include "api.h"

namespace vesk::dev {

namespace {

Answer heartbeat(BrokerState& state, const Call& call) {
    ClientInfo& client = authenticated(state, call);
    const Json body = objectBody(call);
    takeInventory(client, body);
    ++client.heartbeats;
    client.lastHeartbeat = call.request.time;
    BrokerState::keep(state.heartbeats, submission(state, call, body));
    // The whole policy every time: a beat answered without one empties the client's.
    return okAnswer({{"policy", state.policy}});
}

Answer changeAddress(BrokerState& state, const Call& call) {
    ClientInfo& client = authenticated(state, call);
    const QString address = requiredText(objectBody(call), "address");
    const auto allowed = state.policy.find("address_change_allowed");
    if (allowed != state.policy.end() && allowed->is_boolean() && !allowed->get<bool>())
        throw Refusal(403, "address_change_locked",
                      "the administrator has locked address changes on this server");
    if (!validAddress(address))
        throw Refusal(400, "invalid_address", "a Vesk address is 9 to 12 digits and cannot start with 0");
    if (state.registry.addressTaken(address, client.installUuid))
        throw Refusal(409, "address_taken", address.toStdString() + " already belongs to another machine");
    client.address = address;
    // The answer echoes the address asked for, so the client's notice and its stored identity agree.
    return okAnswer({{"address", address.toStdString()},
                     {"token", state.registry.issueToken(client.installUuid).toStdString()},
                     {"expires_in", state.registry.lifetime.count()}});
}

} // namespace

void addClientRoutes(Router& router, BrokerState& state) {
    router.add("POST", "/v1/clients/heartbeat", [&state](const Call& c) { return heartbeat(state, c); });
    router.add("POST", "/v1/clients/me/address", [&state](const Call& c) { return changeAddress(state, c); });
}

} // namespace vesk::dev

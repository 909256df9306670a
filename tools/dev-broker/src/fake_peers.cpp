/*
 * Fake peers act as registered clients inside the broker's own state. addClient writes one
 * straight into the registry. request, respond, candidates and close call the same road steps an
 * endpoint would, with the body a client would have posted. The viewer is found by ref. Other
 * steps find their caller through the session side's uuid via sideClient, and every failure is
 * thrown as the Refusal the endpoint would answer.
 */
#include "fake_peers.h"

#include <QUuid>

namespace vesk::dev::fake {

namespace {

// The client row of a session's side, to act as it.
const ClientInfo& sideClient(BrokerState& state, const QString& id, const QString& role) {
    const Session* session = state.sessions.find(id);
    // The session check comes first, so an unknown session is reported even when the role is also
    // bad.
    if (!session) throw Refusal(404, "unknown_session", "no session " + id.toStdString());
    if (role != u"host" && role != u"viewer")
        throw Refusal(400, "bad_request", "role is \"viewer\" or \"host\"");
    const SessionSide& side = role == u"host" ? session->host : session->viewer;
    // The side's uuid must still be in the registry; a session whose client is gone refuses to act
    // as it.
    const ClientInfo* client = state.registry.byUuid(side.uuid);
    if (!client) throw Refusal(404, "unknown_client", "the " + role.toStdString() + " is not registered");
    return *client;
}

} // namespace

FakeClient addClient(BrokerState& state, const QString& name, const QString& address) {
    Registry& registry = state.registry;
    QString uuid;
    // Drawn again until the uuid is unused, so a new fake client never takes an existing row.
    do
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    while (registry.byUuid(uuid));
    // Checked before create, so a refused address leaves the registry unchanged and an empty
    // FakeClient is returned.
    if (!address.isEmpty() && (!validAddress(address) || registry.addressTaken(address, uuid))) return {};
    ClientInfo& client = registry.create(uuid);
    // An empty address lets the registry hand out a free one.
    client.address = address.isEmpty() ? registry.freeAddress() : address;
    client.name = name;
    client.hostname = name;
    return {uuid, client.address, registry.issueToken(uuid)};
}

Json request(BrokerState& state, const QString& viewerRef, const QString& hostAddress, int displayIndex,
             const Json& options) {
    const ClientInfo* viewer = state.registry.byRef(viewerRef);
    // A removed client is refused like an unknown one.
    if (!viewer || viewer->removed)
        throw Refusal(404, "unknown_client", "no client " + viewerRef.toStdString());
    return road::request(
        state, *viewer,
        {{"address", hostAddress.toStdString()}, {"display_index", displayIndex}, {"options", options}});
}

Json respond(BrokerState& state, const QString& id, bool accept, const QString& reason) {
    return road::respond(state, sideClient(state, id, QStringLiteral("host")), id,
                         {{"accept", accept}, {"reason", reason.toStdString()}});
}

Json candidates(BrokerState& state, const QString& id, const QString& role, const Json& candidates,
                const QString& observed) {
    return road::candidates(
        state, sideClient(state, id, role), id,
        {{"role", role.toStdString()}, {"candidates", candidates}, {"observed", observed.toStdString()}});
}

Json close(BrokerState& state, const QString& id, const QString& role, const QString& reason,
           const QString& status) {
    const ClientInfo& caller = sideClient(state, id, role);
    // All stats are zero because a fake peer streams nothing.
    const Json zero = {{"frames", 0}, {"bytes_to_viewer", 0}, {"bytes_to_host", 0}, {"input_events", 0},
                       {"fps", 0},    {"latency_ms", 0}};
    const Json body = {{"reason", reason.toStdString()}, {"status", status.toStdString()}, {"stats", zero}};
    // Kept like a client's report, raw body included.
    JournalEntry request;
    request.time = QDateTime::currentDateTimeUtc();
    request.method = QStringLiteral("POST");
    request.path = u"/v1/sessions/" + id + u"/close";
    request.body = QByteArray::fromStdString(body.dump());
    request.peerAddress = QStringLiteral("127.0.0.1");
    // The session id is given as the path argument, as the route would pass it from the URL.
    return road::close(state, caller, id, Call{request, {id}});
}

} // namespace vesk::dev::fake

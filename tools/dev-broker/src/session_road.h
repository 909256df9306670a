// The session road as the broker drives it: each step checks who asks (a caller acts only on sessions it
// takes part in, in its own role), moves the state machine and gives the answer's fields. The HTTP
// endpoints and the test control's fake peers both go through these, so a fake is refused exactly as a
// client would be. Each step throws a Refusal with the error the client is to see.
#pragma once

#include "state.h"

namespace vesk::dev {

namespace road {

Json request(BrokerState& state, const ClientInfo& caller, const Json& body);
Json pending(BrokerState& state, const ClientInfo& caller);
Json history(BrokerState& state, const ClientInfo& caller, const QString& query);
Json poll(BrokerState& state, const ClientInfo& caller, const QString& id);
Json respond(BrokerState& state, const ClientInfo& caller, const QString& id, const Json& body);
Json probe(const QString& peerAddress);
Json candidates(BrokerState& state, const ClientInfo& caller, const QString& id, const Json& body);
Json openRelay(BrokerState& state, const ClientInfo& caller, const Json& body);
Json verify(BrokerState& state, const ClientInfo& caller, const Json& body);
Json transport(BrokerState& state, const ClientInfo& caller, const QString& id, const Json& body);
Json traffic(BrokerState& state, const ClientInfo& caller, const QString& id, const Call& call);
Json close(BrokerState& state, const ClientInfo& caller, const QString& id, const Call& call);

// What the relay is to do with a connection whose first line is this.
struct Admission {
    bool admitted = false;
    QString reason; // the REJECT text when not admitted
    QString sessionId;
    QString role;
    RelayBehaviour behaviour;
};
Admission admitToRelay(BrokerState& state, const QString& firstLine);

} // namespace road

// {"address", "name"} of a session side, as its client row holds them now.
Json partyJson(const BrokerState& state, const SessionSide& side);
SessionInfo sessionInfo(const BrokerState& state, const Session& session);

// The plan answered to a candidate report of `role` (plans.cpp).
Json buildPlan(BrokerState& state, const Session& session, const QString& role);

} // namespace vesk::dev

// The test control's fake peers: machines the broker registers itself, and the road's common steps taken
// as one side of a session. Each step throws the Refusal the endpoint would answer.
#pragma once

#include "session_road.h"

namespace vesk::dev::fake {

// An empty address when the one asked for is not valid or already held.
FakeClient addClient(BrokerState& state, const QString& name, const QString& address);

Json request(BrokerState& state, const QString& viewerRef, const QString& hostAddress, int displayIndex,
             const Json& options);
Json respond(BrokerState& state, const QString& id, bool accept, const QString& reason);
Json candidates(BrokerState& state, const QString& id, const QString& role, const Json& candidates,
                const QString& observed);
Json close(BrokerState& state, const QString& id, const QString& role, const QString& reason,
           const QString& status);

} // namespace vesk::dev::fake

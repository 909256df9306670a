// The endpoints under /v1 (and the public package downloads), added to the broker's route table.
#pragma once

#include "routes.h"
#include "state.h"

namespace vesk::dev {

void addAuthRoutes(Router& router, BrokerState& state);    // register, handshake, refresh, deauthenticate
void addClientRoutes(Router& router, BrokerState& state);  // heartbeat, address change
void addServiceRoutes(Router& router, BrokerState& state); // config, ping, status page, reports, updates
void addSessionRoutes(Router& router, BrokerState& state); // the session road, the net probe, relay open

} // namespace vesk::dev

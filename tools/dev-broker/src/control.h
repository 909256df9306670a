// The test control over HTTP under /_dev/, for local trials: the same control as DevBroker's own methods.
#pragma once

#include "routes.h"
#include "scripts.h"
#include "state.h"

namespace vesk::dev {

void addControlRoutes(Router& router, DevBroker& broker, const Scripts& scripts);
// Sessions, fake peers, clock and relay (control_sessions.cpp).
void addSessionControlRoutes(Router& router, DevBroker& broker, BrokerState& state);

// The JSON forms the control uses.
ScriptRule scriptRuleFromJson(const Json& json);
Json journalEntryJson(const JournalEntry& entry);

} // namespace vesk::dev

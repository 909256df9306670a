// What a DevBroker holds, shared by the files that implement its methods.
#pragma once

#include "dev_broker.h"
#include "http_front.h"
#include "relay.h"
#include "routes.h"
#include "scripts.h"
#include "state.h"

#include <deque>

namespace vesk::dev {

struct DevBroker::Private {
    explicit Private(DevBroker* q);

    void onRequest(const JournalEntry& entry, Reply reply);
    void perform(const ScriptAction& action, const JournalEntry& entry, Reply reply);
    void send(const JournalEntry& entry, Reply reply, const Answer& answer);
    // Where relay-open answers send the clients, from the relay's listening address.
    void announceRelay();

    DevBroker* q;
    BrokerState state;
    Scripts scripts;
    std::deque<JournalEntry> journal;
    Router api;
    Router control;
    // After the state it admits connections by, before the HTTP front.
    RelayServer relay;
    // Last, so that the connections and the timers tied to them go before the state they use.
    HttpFront front;
};

} // namespace vesk::dev

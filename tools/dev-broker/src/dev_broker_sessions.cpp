// DevBroker's session control: reading sessions, setting them up, the session clock, and fake peers.
#include "broker_private.h"
#include "fake_peers.h"

namespace vesk::dev {

namespace {

// A step of the road as the endpoint would answer it.
template <typename Step> Json answerOf(Step step) {
    // The step's fields are merged over {"ok": true}, so a fake peer gets the same JSON the
    // endpoint would send.
    try {
        Json answer = {{"ok", true}};
        const Json fields = step();
        // A field named "ok" from the step overrides the default true.
        for (const auto& [key, value] : fields.items())
            answer[key] = value;
        return answer;
    } catch (const Refusal& refusal) {
        // A Refusal becomes the error body the endpoint would have sent, parsed back into JSON.
        return Json::parse(refusal.answer.body.toStdString());
    }
}

} // namespace

std::optional<SessionInfo> DevBroker::session(const QString& id) const {
    const Session* found = d->state.sessions.find(id);
    // sessionInfo builds the outward view from the shared state, so the result is a snapshot, not
    // a live reference.
    return found ? std::optional(sessionInfo(d->state, *found)) : std::nullopt;
}

QList<SessionInfo> DevBroker::sessions() const {
    QList<SessionInfo> list;
    for (const Session* s : d->state.sessions.all())
        list << sessionInfo(d->state, *s);
    return list;
}

QList<RelayConnectionInfo> DevBroker::relayConnections() const {
    return d->relay.connections();
}

void DevBroker::setSessionDefaults(const SessionSetup& setup) {
    d->state.sessions.defaults = setup;
}

SessionSetup DevBroker::sessionDefaults() const {
    return d->state.sessions.defaults;
}

bool DevBroker::setSessionSetup(const QString& id, const SessionSetup& setup) {
    Session* found = d->state.sessions.find(id);
    // An unknown id changes nothing and reports false.
    if (!found) return false;
    found->setup = setup;
    d->state.sessions.touched(*found);
    return true;
}

void DevBroker::setSessionExpiries(const SessionExpiries& expiries) {
    d->state.sessions.setExpiries(expiries);
}

SessionExpiries DevBroker::sessionExpiries() const {
    return d->state.sessions.expiries();
}

void DevBroker::advanceClock(std::chrono::milliseconds by) {
    // The clock moves first, because the relay reads its time from sessions.now() and must judge
    // idle pairs against the new time.
    d->state.sessions.advance(by);
    d->relay.endIdlePairs();
}

void DevBroker::setRelayTimings(const RelayTimings& timings) {
    d->relay.setTimings(timings);
}

RelayTimings DevBroker::relayTimings() const {
    return d->relay.timings();
}

FakeClient DevBroker::addFakeClient(const QString& name, const QString& address) {
    return fake::addClient(d->state, name, address);
}

Json DevBroker::requestSession(const QString& viewerRef, const QString& hostAddress, int displayIndex,
                               const Json& options) {
    // viewerRef is resolved by the fake layer; an unknown or removed viewer comes back as a 404
    // body, not an exception.
    return answerOf([&] { return fake::request(d->state, viewerRef, hostAddress, displayIndex, options); });
}

Json DevBroker::respondAsHost(const QString& id, bool accept, const QString& reason) {
    // Always answers as the session's host, whatever the role of the caller.
    return answerOf([&] { return fake::respond(d->state, id, accept, reason); });
}

Json DevBroker::reportCandidatesAs(const QString& id, const QString& role, const Json& candidates,
                                   const QString& observed) {
    return answerOf([&] { return fake::candidates(d->state, id, role, candidates, observed); });
}

Json DevBroker::closeAs(const QString& id, const QString& role, const QString& reason,
                        const QString& status) {
    return answerOf([&] { return fake::close(d->state, id, role, reason, status); });
}

} // namespace vesk::dev

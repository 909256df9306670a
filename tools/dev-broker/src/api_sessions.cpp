#include "api.h"
#include "session_road.h"

namespace vesk::dev {

void addSessionRoutes(Router& router, BrokerState& state) {
    BrokerState* s = &state;
    // Each route: the caller's token first, then its body, then the road's step.
    const auto get = [&router, s](const QString& path, auto step) {
        router.add("GET", path,
                   [s, step](const Call& c) { return okAnswer(step(*s, authenticated(*s, c), c)); });
    };
    const auto post = [&router, s](const QString& path, auto step) {
        router.add("POST", path, [s, step](const Call& c) {
            const ClientInfo& caller = authenticated(*s, c);
            return okAnswer(step(*s, caller, c));
        });
    };
    // Before /v1/sessions/<id>, which would take these paths too.
    get("/v1/sessions/pending",
        [](BrokerState& st, const ClientInfo& me, const Call&) { return road::pending(st, me); });
    get("/v1/sessions/history", [](BrokerState& st, const ClientInfo& me, const Call& c) {
        return road::history(st, me, c.request.query);
    });
    get("/v1/net/probe",
        [](BrokerState&, const ClientInfo&, const Call& c) { return road::probe(c.request.peerAddress); });
    get("/v1/sessions/<id>",
        [](BrokerState& st, const ClientInfo& me, const Call& c) { return road::poll(st, me, c.ids[0]); });

    post("/v1/sessions/request", [](BrokerState& st, const ClientInfo& me, const Call& c) {
        return road::request(st, me, objectBody(c));
    });
    post("/v1/sessions/verify", [](BrokerState& st, const ClientInfo& me, const Call& c) {
        return road::verify(st, me, objectBody(c));
    });
    post("/v1/relay/open", [](BrokerState& st, const ClientInfo& me, const Call& c) {
        return road::openRelay(st, me, objectBody(c));
    });
    post("/v1/sessions/<id>/respond", [](BrokerState& st, const ClientInfo& me, const Call& c) {
        return road::respond(st, me, c.ids[0], objectBody(c));
    });
    post("/v1/sessions/<id>/candidates", [](BrokerState& st, const ClientInfo& me, const Call& c) {
        return road::candidates(st, me, c.ids[0], objectBody(c));
    });
    post("/v1/sessions/<id>/transport", [](BrokerState& st, const ClientInfo& me, const Call& c) {
        return road::transport(st, me, c.ids[0], objectBody(c));
    });
    post("/v1/sessions/<id>/traffic", [](BrokerState& st, const ClientInfo& me, const Call& c) {
        return road::traffic(st, me, c.ids[0], c);
    });
    post("/v1/sessions/<id>/close", [](BrokerState& st, const ClientInfo& me, const Call& c) {
        return road::close(st, me, c.ids[0], c);
    });
}

} // namespace vesk::dev

// The session part of the test control under /_dev/: the same as DevBroker's session methods, in JSON.
#include "control.h"
#include "fake_peers.h"

namespace vesk::dev {

namespace {

using std::chrono::milliseconds;

std::string iso(const QDateTime& time) {
    return time.isNull() ? std::string() : time.toString(Qt::ISODateWithMs).toStdString();
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

Json textList(const QStringList& list) {
    Json out = Json::array();
    for (const QString& item : list)
        out.push_back(utf8(item));
    return out;
}

QStringList textsOf(const Json& list) {
    QStringList out;
    for (const Json& item : list)
        if (item.is_string()) out << QString::fromStdString(item.get<std::string>());
    return out;
}

const char* modeName(RelayBehaviour::Mode mode) {
    switch (mode) {
    case RelayBehaviour::Mode::Pair:
        return "pair";
    case RelayBehaviour::Mode::Wait:
        return "wait";
    case RelayBehaviour::Mode::Silent:
        return "silent";
    case RelayBehaviour::Mode::Reject:
        return "reject";
    case RelayBehaviour::Mode::Line:
        return "line";
    }
    return "";
}

RelayBehaviour::Mode modeOf(const QString& name) {
    using Mode = RelayBehaviour::Mode;
    for (Mode mode : {Mode::Pair, Mode::Wait, Mode::Silent, Mode::Reject, Mode::Line})
        if (name == QLatin1String(modeName(mode))) return mode;
    throw Refusal(400, "bad_request", "relay mode is pair, wait, silent, reject or line");
}

Json optionalText(const std::optional<QString>& text) {
    return text ? Json(utf8(*text)) : Json();
}

// "built" for a plan the broker builds, else the given JSON (null: no plan in the answer).
Json planJson(const std::optional<Json>& plan) {
    return plan ? *plan : Json("built");
}

std::optional<Json> planOf(const Json& json) {
    if (json == "built") return std::nullopt;
    return json;
}

Json setupJson(const SessionSetup& s) {
    return {{"permission", utf8(s.permission)},
            {"relay_enabled", s.relayEnabled},
            {"plan_order", textList(s.plan.order)},
            {"plan_candidates", s.plan.candidates.value_or(Json())},
            {"viewer_plan", planJson(s.viewerPlan)},
            {"host_plan", planJson(s.hostPlan)},
            {"relay",
             {{"mode", modeName(s.relay.mode)},
              {"text", utf8(s.relay.text)},
              {"viewer_greeting", optionalText(s.relay.viewerGreeting)},
              {"host_greeting", optionalText(s.relay.hostGreeting)}}}};
}

// The keys present replace those of `setup`; the others stay.
SessionSetup applySetup(SessionSetup setup, const Json& body) {
    if (auto permission = vesk::dev::optionalText(body, "permission")) setup.permission = *permission;
    if (auto enabled = optionalMember(body, "relay_enabled", Json::value_t::boolean))
        setup.relayEnabled = enabled->get<bool>();
    if (auto order = optionalMember(body, "plan_order", Json::value_t::array))
        setup.plan.order = textsOf(*order);
    if (body.contains("plan_candidates")) {
        const Json& given = body["plan_candidates"];
        if (!given.is_null() && !given.is_array())
            throw Refusal(400, "bad_request", "plan_candidates is a list or null");
        setup.plan.candidates = given.is_null() ? std::nullopt : std::optional(given);
    }
    if (body.contains("viewer_plan")) setup.viewerPlan = planOf(body["viewer_plan"]);
    if (body.contains("host_plan")) setup.hostPlan = planOf(body["host_plan"]);
    if (auto relay = optionalMember(body, "relay", Json::value_t::object)) {
        if (auto mode = vesk::dev::optionalText(*relay, "mode")) setup.relay.mode = modeOf(*mode);
        if (auto text = vesk::dev::optionalText(*relay, "text")) setup.relay.text = *text;
        for (const auto& [key, field] : {std::pair{"viewer_greeting", &setup.relay.viewerGreeting},
                                         std::pair{"host_greeting", &setup.relay.hostGreeting}})
            if (relay->contains(key)) *field = vesk::dev::optionalText(*relay, key);
    }
    return setup;
}

Json sideJson(const SessionSideInfo& s) {
    return {{"install_uuid", utf8(s.installUuid)},
            {"address", utf8(s.address)},
            {"name", utf8(s.name)},
            {"candidates", s.candidates},
            {"observed", utf8(s.observed)},
            {"candidate_reports", s.candidateReports},
            {"transport", utf8(s.transport)},
            {"traffic",
             {{"frames", s.traffic.frames},
              {"bytes_to_viewer", s.traffic.bytesToViewer},
              {"bytes_to_host", s.traffic.bytesToHost},
              {"input_events", s.traffic.inputEvents}}},
            {"opened_relay", s.openedRelay}};
}

Json reportsJson(const QList<SessionReport>& reports) {
    Json out = Json::array();
    for (const SessionReport& r : reports)
        out.push_back({{"time", iso(r.time)}, {"role", utf8(r.role)}, {"body", r.json}});
    return out;
}

Json sessionJson(const SessionInfo& s) {
    return {{"id", utf8(s.id)},
            {"status", utf8(s.status)},
            {"close_reason", utf8(s.closeReason)},
            {"host", sideJson(s.host)},
            {"viewer", sideJson(s.viewer)},
            {"display_index", s.displayIndex},
            {"options", s.options},
            {"ticket", utf8(s.ticket)},
            {"ticket_verifies", s.ticketVerifies},
            {"relay_ticket", utf8(s.relayTicket)},
            {"setup", setupJson(s.setup)},
            {"created_at", iso(s.createdAt)},
            {"traffic_reports", reportsJson(s.trafficReports)},
            {"close_reports", reportsJson(s.closeReports)}};
}

Json relayJson(const RelayConnectionInfo& c) {
    return {{"time", iso(c.time)},
            {"peer", utf8(c.peer)},
            {"first_line", utf8(c.firstLine)},
            {"session_id", utf8(c.sessionId)},
            {"role", utf8(c.role)},
            {"lines_sent", textList(c.linesSent)},
            {"paired", c.paired},
            {"bytes_forwarded", c.bytesForwarded},
            {"peak_held", c.peakHeld},
            {"ended", c.ended}};
}

milliseconds msOf(const Json& body, const char* key, milliseconds fallback) {
    constexpr qint64 day = 24 * 3600 * 1000;
    return milliseconds(wholeNumber(body, key, fallback.count(), 0, day));
}

QString text(const Json& body, const char* key) {
    return vesk::dev::optionalText(body, key).value_or(QString());
}

} // namespace

void addSessionControlRoutes(Router& r, DevBroker& broker, BrokerState& state) {
    DevBroker* b = &broker;
    BrokerState* st = &state;

    r.add("GET", "/_dev/sessions", [b](const Call&) {
        Json list = Json::array();
        for (const SessionInfo& s : b->sessions())
            list.push_back(sessionJson(s));
        return okAnswer({{"sessions", list}});
    });
    r.add("GET", "/_dev/sessions/<id>", [b](const Call& c) {
        const auto s = b->session(c.ids[0]);
        if (!s) throw Refusal(404, "unknown_session", "no session " + utf8(c.ids[0]));
        return okAnswer({{"session", sessionJson(*s)}});
    });
    r.add("POST", "/_dev/sessions/defaults", [b](const Call& c) {
        b->setSessionDefaults(applySetup(b->sessionDefaults(), objectBody(c)));
        return okAnswer({{"defaults", setupJson(b->sessionDefaults())}});
    });
    r.add("POST", "/_dev/sessions/<id>/setup", [b](const Call& c) {
        const auto s = b->session(c.ids[0]);
        if (!s) throw Refusal(404, "unknown_session", "no session " + utf8(c.ids[0]));
        const SessionSetup setup = applySetup(s->setup, objectBody(c));
        b->setSessionSetup(c.ids[0], setup);
        return okAnswer({{"setup", setupJson(setup)}});
    });

    r.add("POST", "/_dev/clients/fake", [st](const Call& c) {
        const Json body = objectBody(c);
        const FakeClient fake = fake::addClient(*st, text(body, "name"), text(body, "address"));
        if (fake.address.isEmpty())
            throw Refusal(409, "address_taken", "that address is not valid or already held");
        return okAnswer({{"install_uuid", utf8(fake.installUuid)},
                         {"address", utf8(fake.address)},
                         {"token", utf8(fake.token)}});
    });
    r.add("POST", "/_dev/sessions/request", [st](const Call& c) {
        const Json body = objectBody(c);
        const Json options = optionalMember(body, "options", Json::value_t::object).value_or(Json::object());
        const int display = int(wholeNumber(body, "display_index", 0, 0, 255));
        return okAnswer(fake::request(*st, requiredText(body, "viewer"), requiredText(body, "address"),
                                      display, options));
    });
    r.add("POST", "/_dev/sessions/<id>/respond", [st](const Call& c) {
        const Json body = objectBody(c);
        const auto accept = optionalMember(body, "accept", Json::value_t::boolean);
        if (!accept) throw Refusal(400, "bad_request", "accept is missing");
        return okAnswer(fake::respond(*st, c.ids[0], accept->get<bool>(), text(body, "reason")));
    });
    r.add("POST", "/_dev/sessions/<id>/candidates", [st](const Call& c) {
        const Json body = objectBody(c);
        const Json list = optionalMember(body, "candidates", Json::value_t::array).value_or(Json::array());
        return okAnswer(
            fake::candidates(*st, c.ids[0], requiredText(body, "role"), list, text(body, "observed")));
    });
    r.add("POST", "/_dev/sessions/<id>/close", [st](const Call& c) {
        const Json body = objectBody(c);
        const QString status = vesk::dev::optionalText(body, "status").value_or(QStringLiteral("closed"));
        return okAnswer(fake::close(*st, c.ids[0], requiredText(body, "role"), text(body, "reason"), status));
    });

    r.add("POST", "/_dev/sessions/expiries", [b](const Call& c) {
        const Json body = objectBody(c);
        const SessionExpiries now = b->sessionExpiries();
        b->setSessionExpiries({msOf(body, "pending_ms", now.pending), msOf(body, "connect_ms", now.connect),
                               msOf(body, "silent_ms", now.silent)});
        return okAnswer();
    });
    r.add("POST", "/_dev/clock", [b](const Call& c) {
        b->advanceClock(msOf(objectBody(c), "advance_ms", milliseconds(0)));
        return okAnswer();
    });
    r.add("POST", "/_dev/relay/timings", [b](const Call& c) {
        const Json body = objectBody(c);
        RelayTimings t = b->relayTimings();
        t.firstLine = msOf(body, "first_line_ms", t.firstLine);
        t.waitEvery = msOf(body, "wait_every_ms", t.waitEvery);
        t.pairWait = msOf(body, "pair_wait_ms", t.pairWait);
        t.drain = msOf(body, "drain_ms", t.drain);
        t.bufferBytes = wholeNumber(body, "buffer_bytes", t.bufferBytes, 4096, qint64(1) << 30);
        b->setRelayTimings(t);
        return okAnswer();
    });
    r.add("GET", "/_dev/relay", [b](const Call&) {
        Json list = Json::array();
        for (const RelayConnectionInfo& connection : b->relayConnections())
            list.push_back(relayJson(connection));
        return okAnswer({{"connections", list}});
    });
}

} // namespace vesk::dev

#include "session_road.h"

#include <QUrlQuery>

namespace vesk::dev {

namespace {

constexpr int kMaxCandidates = 64;
constexpr qint64 kMaxCount = qint64(1) << 50; // one report's counter; far beyond any real period
constexpr qint64 kTotalCap = qint64(1) << 60; // totals stop growing here rather than overflow

std::string utf8(const QString& text) {
    return text.toStdString();
}

std::string iso(const QDateTime& time) {
    return time.toString(Qt::ISODate).toStdString();
}

// The session, when the caller takes part in it; unknown_session otherwise, so that an outsider cannot
// tell a session it may not see from one that does not exist.
Session& partOf(BrokerState& state, const ClientInfo& caller, const QString& id, QString* role = nullptr) {
    Session* session = state.sessions.find(id);
    const QString part = session ? session->roleOf(caller.installUuid) : QString();
    if (part.isEmpty()) throw Refusal(404, "unknown_session", "no session " + utf8(id) + " for this machine");
    if (role) *role = part;
    return *session;
}

void refuseWhenEnded(const Session& session) {
    if (isEnded(session.status))
        throw Refusal(409, "session_closed", "session " + utf8(session.id) + " is over");
}

Json candidateList(const Json& body) {
    const Json list = optionalMember(body, "candidates", Json::value_t::array).value_or(Json::array());
    if (list.size() > size_t(kMaxCandidates))
        throw Refusal(400, "bad_request", "a report holds at most 64 candidates");
    for (const Json& candidate : list) {
        if (!candidate.is_object()) throw Refusal(400, "bad_request", "each candidate is an object");
        requiredText(candidate, "address");
        requiredText(candidate, "kind");
        wholeNumber(candidate, "port", std::nullopt, 0, 65535);
        wholeNumber(candidate, "priority", 0, -kMaxCount, kMaxCount);
    }
    return list;
}

struct Counts {
    qint64 frames, toViewer, toHost, input;
};

// The four counters of a traffic report or a close report's stats.
Counts counts(const Json& stats) {
    Counts c{wholeNumber(stats, "frames", std::nullopt, 0, kMaxCount),
             wholeNumber(stats, "bytes_to_viewer", std::nullopt, 0, kMaxCount),
             wholeNumber(stats, "bytes_to_host", std::nullopt, 0, kMaxCount),
             wholeNumber(stats, "input_events", std::nullopt, 0, kMaxCount)};
    wholeNumber(stats, "fps", 0, 0, kMaxCount);
    wholeNumber(stats, "latency_ms", 0, 0, kMaxCount);
    return c;
}

void addCounts(TrafficTotals& totals, const Counts& c) {
    const auto add = [](qint64& total, qint64 more) { total = std::min(total + more, kTotalCap); };
    add(totals.frames, c.frames);
    add(totals.bytesToViewer, c.toViewer);
    add(totals.bytesToHost, c.toHost);
    add(totals.inputEvents, c.input);
}

SessionReport report(const Call& call, const QString& role, const Json& body) {
    return {call.request.time, role, call.request.body, body};
}

Json pendingEntry(const BrokerState& state, const Session& s) {
    return {{"id", utf8(s.id)},
            {"status", statusText(s.status)},
            {"viewer", partyJson(state, s.viewer)},
            {"display_index", s.displayIndex},
            {"options", s.options},
            {"created_at", iso(s.createdAt)}};
}

Json historyEntry(const BrokerState& state, const Session& s) {
    return {{"id", utf8(s.id)},
            {"status", statusText(s.status)},
            {"transport", utf8(s.transport)},
            {"started_at", iso(s.createdAt)},
            {"host", partyJson(state, s.host)},
            {"viewer", partyJson(state, s.viewer)},
            {"close_reason", utf8(s.closeReason)}};
}

} // namespace

Json partyJson(const BrokerState& state, const SessionSide& side) {
    const ClientInfo* client = state.registry.byUuid(side.uuid);
    return {{"address", client ? utf8(client->address) : std::string()},
            {"name", client ? utf8(client->name) : std::string()}};
}

namespace road {

Json request(BrokerState& state, const ClientInfo& caller, const Json& body) {
    const QString address = requiredText(body, "address");
    const int displayIndex = int(wholeNumber(body, "display_index", 0, 0, 255));
    const Json options = optionalMember(body, "options", Json::value_t::object).value_or(Json::object());
    if (!validAddress(address))
        throw Refusal(400, "invalid_address", "a Vesk address is 9 to 12 digits and cannot start with 0");
    if (address == caller.address)
        throw Refusal(400, "cannot_dial_self", "this machine cannot ask itself for its screen");
    const ClientInfo* host = state.registry.byAddress(address);
    if (!host) throw Refusal(404, "unknown_address", "no machine answers to " + utf8(address));
    // A host that has not beaten lately is not refused: the request waits for it.
    Session& session = state.sessions.create(host->installUuid, caller.installUuid, displayIndex, options);
    return {{"session", {{"id", utf8(session.id)}, {"status", statusText(session.status)}}}};
}

Json pending(BrokerState& state, const ClientInfo& caller) {
    Json list = Json::array();
    for (const Session* s : state.sessions.all())
        if (s->status == SessionStatus::Pending && s->host.uuid == caller.installUuid)
            list.push_back(pendingEntry(state, *s));
    return {{"as_host", list}};
}

Json history(BrokerState& state, const ClientInfo& caller, const QString& query) {
    const QString limitText = QUrlQuery(query).queryItemValue(QStringLiteral("limit"));
    qint64 limit = 20;
    if (!limitText.isEmpty()) {
        bool ok = false;
        limit = limitText.toLongLong(&ok);
        if (!ok || limit < 1 || limit > 100)
            throw Refusal(400, "bad_request", "limit must be a whole number from 1 to 100");
    }
    Json list = Json::array();
    const std::vector<Session*> all = state.sessions.all();
    for (auto it = all.rbegin(); it != all.rend() && qint64(list.size()) < limit; ++it)
        if (!(*it)->roleOf(caller.installUuid).isEmpty()) list.push_back(historyEntry(state, **it));
    return {{"sessions", list}};
}

Json poll(BrokerState& state, const ClientInfo& caller, const QString& id) {
    QString role;
    const Session& s = partOf(state, caller, id, &role);
    Json session = {{"id", utf8(s.id)}, {"status", statusText(s.status)}};
    if (!s.closeReason.isEmpty()) session["close_reason"] = utf8(s.closeReason);
    const bool admitted = s.status == SessionStatus::Accepted || s.status == SessionStatus::Active;
    if (role == u"viewer" && admitted) session["ticket"] = utf8(s.ticket);
    session["host"] = partyJson(state, s.host);
    session["viewer"] = partyJson(state, s.viewer);
    return {{"session", session}};
}

Json respond(BrokerState& state, const ClientInfo& caller, const QString& id, const Json& body) {
    QString role;
    Session& s = partOf(state, caller, id, &role);
    const auto accept = optionalMember(body, "accept", Json::value_t::boolean);
    if (!accept) throw Refusal(400, "bad_request", "accept is missing");
    const QString reason = optionalText(body, "reason").value_or(QString());
    if (role != u"host") throw Refusal(404, "unknown_session", "only the host answers a request");
    refuseWhenEnded(s);
    if (s.status != SessionStatus::Pending)
        throw Refusal(409, "already_answered", "session " + utf8(id) + " was already answered");
    if (accept->get<bool>()) {
        s.ticket = randomToken(24);
        state.sessions.setStatus(s, SessionStatus::Accepting);
    } else {
        state.sessions.setStatus(s, SessionStatus::Refused, reason);
    }
    return {{"session", {{"id", utf8(s.id)}, {"status", statusText(s.status)}}}};
}

Json probe(const QString& peerAddress) {
    QHostAddress address(peerAddress);
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) address = QHostAddress(v4);
    // Port 0: the source port of an HTTP connection would be useless as a TCP candidate.
    return {{"observed_address", utf8(address.toString())}, {"observed_port", 0}};
}

Json candidates(BrokerState& state, const ClientInfo& caller, const QString& id, const Json& body) {
    QString part;
    Session& s = partOf(state, caller, id, &part);
    const QString role = requiredText(body, "role");
    if (role != u"viewer" && role != u"host")
        throw Refusal(400, "bad_request", "role is \"viewer\" or \"host\"");
    if (role != part)
        throw Refusal(400, "bad_request",
                      "this machine is the " + utf8(part) + " of session " + utf8(id) + ", not its " +
                          utf8(role));
    const Json list = candidateList(body);
    const QString observed = optionalText(body, "observed").value_or(QString());
    refuseWhenEnded(s);

    SessionSide& side = s.side(role);
    side.candidates = list;
    side.observed = observed;
    ++side.candidateReports;
    // The viewer sees the acceptance only once the host's candidates are there for its plan.
    if (role == u"host" && s.status == SessionStatus::Accepting)
        state.sessions.setStatus(s, SessionStatus::Accepted);
    else
        state.sessions.touched(s);

    const std::optional<Json>& given = role == u"host" ? s.setup.hostPlan : s.setup.viewerPlan;
    if (given && given->is_null()) return Json::object();
    return {{"plan", given ? *given : buildPlan(state, s, role)}};
}

Json openRelay(BrokerState& state, const ClientInfo& caller, const Json& body) {
    QString role;
    Session& s = partOf(state, caller, requiredText(body, "session_id"), &role);
    refuseWhenEnded(s);
    if (!s.setup.relayEnabled)
        throw Refusal(403, "relay_disabled", "the relay is switched off for session " + utf8(s.id));
    if (s.relayTicket.isEmpty()) s.relayTicket = randomToken(16);
    s.side(role).openedRelay = true;
    state.sessions.touched(s);
    Json relay = {
        {"host", utf8(state.relayHost)}, {"port", state.relayPort}, {"ticket", utf8(s.relayTicket)}};
    const auto& greeting = role == u"host" ? s.setup.relay.hostGreeting : s.setup.relay.viewerGreeting;
    if (greeting) relay["greeting"] = utf8(*greeting);
    return {{"relay", relay}};
}

Json verify(BrokerState& state, const ClientInfo& caller, const Json& body) {
    Session* s = state.sessions.byTicket(requiredText(body, "ticket"));
    const bool live = s && (s->status == SessionStatus::Accepting || s->status == SessionStatus::Accepted ||
                            s->status == SessionStatus::Active);
    // Only the host of the ticket's session may use it: anyone else learns nothing from the answer.
    if (!live || s->host.uuid != caller.installUuid)
        throw Refusal(403, "invalid_ticket", "that ticket admits no one to a session of this machine");
    // A viewer that gives up one path presents the same ticket on the next, so it stays valid until the
    // session ends; which visitor gets in is the host's one-visitor rule.
    ++s->ticketVerifies;
    state.sessions.touched(*s);
    return {
        {"session",
         {{"id", utf8(s->id)}, {"status", statusText(s->status)}, {"viewer", partyJson(state, s->viewer)}}},
        {"permission", utf8(s->setup.permission)}};
}

Json transport(BrokerState& state, const ClientInfo& caller, const QString& id, const Json& body) {
    QString role;
    Session& s = partOf(state, caller, id, &role);
    const QString path = requiredText(body, "transport");
    wholeNumber(body, "color_depth", 32, 0, 64);
    SessionSide& side = s.side(role);
    if (side.transport.isEmpty()) side.transport = path;
    if (s.transport.isEmpty()) s.transport = path;
    if (s.status == SessionStatus::Accepting || s.status == SessionStatus::Accepted)
        state.sessions.setStatus(s, SessionStatus::Active);
    else
        state.sessions.touched(s);
    return Json::object();
}

Json traffic(BrokerState& state, const ClientInfo& caller, const QString& id, const Call& call) {
    QString role;
    Session& s = partOf(state, caller, id, &role);
    const Json body = objectBody(call);
    addCounts(s.side(role).traffic, counts(body));
    SessionStore::keepReport(s.traffic, report(call, role, body));
    if (s.status == SessionStatus::Active) s.lastActivity = state.sessions.now();
    state.sessions.touched(s);
    return Json::object();
}

Json close(BrokerState& state, const ClientInfo& caller, const QString& id, const Call& call) {
    QString role;
    Session& s = partOf(state, caller, id, &role);
    const Json body = objectBody(call);
    const QString reason = requiredText(body, "reason");
    const QString status = requiredText(body, "status");
    if (status != u"closed" && status != u"failed")
        throw Refusal(400, "bad_request", "status is \"closed\" or \"failed\"");
    const auto stats = optionalMember(body, "stats", Json::value_t::object);
    const Counts c = stats ? counts(*stats) : Counts{0, 0, 0, 0};
    addCounts(s.side(role).traffic, c);
    SessionStore::keepReport(s.closes, report(call, role, body));
    // The first report decides; a later one (the other side's, or a repeat) is kept and answered alike.
    if (!isEnded(s.status))
        state.sessions.setStatus(s, status == u"failed" ? SessionStatus::Failed : SessionStatus::Closed,
                                 reason);
    else
        state.sessions.touched(s);
    return Json::object();
}

Admission admitToRelay(BrokerState& state, const QString& line) {
    Admission a;
    const std::vector<Session*> all = state.sessions.all();
    Session* found = nullptr;
    for (Session* s : all) {
        if (s->setup.relay.viewerGreeting == line)
            a.role = QStringLiteral("viewer");
        else if (s->setup.relay.hostGreeting == line)
            a.role = QStringLiteral("host");
        if (!a.role.isEmpty()) {
            found = s;
            break;
        }
    }
    if (!found) {
        const QStringList parts = line.split(u' ');
        if (parts.size() != 3 || parts[0] != u"VESK-RELAY" ||
            (parts[2] != u"viewer" && parts[2] != u"host")) {
            a.reason = QStringLiteral("bad greeting");
            return a;
        }
        for (Session* s : all)
            if (!parts[1].isEmpty() && s->relayTicket == parts[1]) found = s;
        if (!found) {
            a.reason = QStringLiteral("unknown relay ticket");
            return a;
        }
        a.role = parts[2];
    }
    if (isEnded(found->status))
        a.reason = QStringLiteral("the session is over");
    else if (!found->setup.relayEnabled)
        a.reason = QStringLiteral("the relay is switched off for this session");
    a.admitted = a.reason.isEmpty();
    a.sessionId = found->id;
    a.behaviour = found->setup.relay;
    return a;
}

} // namespace road

SessionInfo sessionInfo(const BrokerState& state, const Session& s) {
    const auto side = [&](const SessionSide& in) {
        SessionSideInfo out;
        out.installUuid = in.uuid;
        const Json party = partyJson(state, in);
        out.address = QString::fromStdString(party["address"].get<std::string>());
        out.name = QString::fromStdString(party["name"].get<std::string>());
        out.candidates = in.candidates;
        out.observed = in.observed;
        out.candidateReports = in.candidateReports;
        out.transport = in.transport;
        out.traffic = in.traffic;
        out.openedRelay = in.openedRelay;
        return out;
    };
    SessionInfo info;
    info.id = s.id;
    info.status = QString::fromLatin1(statusText(s.status));
    info.closeReason = s.closeReason;
    info.host = side(s.host);
    info.viewer = side(s.viewer);
    info.displayIndex = s.displayIndex;
    info.options = s.options;
    info.ticket = s.ticket;
    info.ticketVerifies = s.ticketVerifies;
    info.relayTicket = s.relayTicket;
    info.setup = s.setup;
    info.createdAt = s.createdAt;
    info.trafficReports = s.traffic;
    info.closeReports = s.closes;
    return info;
}

} // namespace vesk::dev

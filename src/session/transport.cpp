#include "session/transport.h"

#include "api/server_api.h"
#include "async/spawn.h"
#include "rfb/peer_text.h"
#include "session/visit_greeting.h"

#include "json/fields.h"
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

const QString kRelayOk = QStringLiteral("VESK-RELAY-OK");
const QString kRelayReject = QStringLiteral("VESK-RELAY-REJECT");
const QString kRelayWait = QStringLiteral("VESK-RELAY-WAIT");

QString endpointOf(const QString& address, int port) {
    return address + u':' + QString::number(port);
}

} // namespace

QCoro::Task<Dideroved> joinRelay(ServerApi& api, QString sessionId, QString role,
                                 std::chrono::milliseconds connectTimeout, Say say,
                                 std::chrono::milliseconds limit, OneShot stop) {
    const Json answer = co_await unlessStopped(api.openRelay(sessionId), stop);
    const Json relay = fields::object(answer, "relay");
    const QString host = fields::textOr(relay, "host");
    const int port = fields::port(relay, "port");
    if (host.isEmpty() || port == 0)
        throw TransportFailure(QStringLiteral("the server offered no relay endpoint"), {});

    const QString endpoint = endpointOf(host, port);
    Dideroved link =
        attachPeer(co_await connectTcp(host, quint16(port), std::min(connectTimeout, limit), stop),
                   QStringLiteral("relay"), endpoint);
    // A relay that names no ticket gets an empty one, and so refuses us with its own words.
    const std::optional<QString> greeting = fields::text(relay, "greeting");
    link.writeLine(greeting ? *greeting
                            : QStringLiteral("VESK-RELAY ") +
                                  fields::asText(relay, "ticket").value_or(QString()) + u' ' + role);
    // Leaving by a failure lets go of link, which closes the connection and ends an abandoned read.
    while (true) {
        const QString line = co_await readLineWithin(
            link.inbox, limit, QStringLiteral("the relay never paired the two sides"), stop);
        if (line == kRelayOk) {
            say(QStringLiteral("paired through the relay at ") + endpoint);
            co_return link;
        }
        if (line.startsWith(kRelayReject)) throw VisitRefused(restAfter(line, kRelayReject));
        if (line.startsWith(kRelayWait)) continue;
        throw VisitRefused(QStringLiteral("the relay said something unrecognised: ") +
                           peerText(line.trimmed()));
    }
}

QCoro::Task<> greetHost(Dideroved& connected, QString ticket, std::chrono::milliseconds limit, OneShot stop,
                        GreetingPath path) {
    connected.writeLine(visit::visitLine(ticket));
    const QString line = co_await readLineWithin(
        connected.inbox, limit, QStringLiteral("the host did not answer the session ticket"), stop);
    const visit::Answer answer = visit::answerIn(line);
    if (answer.kind == visit::Answer::Kind::accepted) co_return;
    if (answer.kind == visit::Answer::Kind::refused) throw VisitRefused(answer.text);
    if (path == GreetingPath::direct)
        throw VeskError(answer.text.isEmpty()
                            ? QStringLiteral("another program answered there with an empty line")
                            : QStringLiteral("another program answered there: ") + answer.text);
    throw VisitRefused(answer.text.isEmpty() ? QStringLiteral("the host sent an unreadable answer")
                                             : answer.text);
}

namespace {

// One candidate of a direct entry: connected and greeted, or the failure raised.
QCoro::Task<Dideroved> tryCandidate(QString address, int port, QString via, QString ticket,
                                    SessionIntervals intervals, OneShot stop) {
    Dideroved link = attachPeer(co_await connectTcp(address, quint16(port), intervals.viewerConnect, stop),
                                via, endpointOf(address, port));
    co_await greetHost(link, ticket, intervals.greeting, stop, GreetingPath::direct);
    co_return link;
}

QCoro::Task<Dideroved> tryRelay(ServerApi& api, Json plan, Say say, QString ticket,
                                SessionIntervals intervals, OneShot stop) {
    Dideroved link = co_await joinRelay(api, fields::asText(plan, "session_id").value_or(QString()),
                                        fields::asText(plan, "role").value_or(QStringLiteral("viewer")),
                                        intervals.viewerConnect, say, intervals.viewerRelayLine, stop);
    co_await greetHost(link, ticket, intervals.greeting, stop, GreetingPath::relay);
    co_return link;
}

// One path of the walk: its greeted connection, or none with "<label>: <failure text>" added to the
// attempts. A stop ends the whole walk, and so does a refusal through the relay, which pairs by session.
// At a direct address a refusal about the ticket may come from the host of another session; one that
// only the ticket's own host gives, once it has taken the ticket, ends the walk there too.
QCoro::Task<std::optional<Dideroved>> attempt(QCoro::Task<Dideroved> path, QString label,
                                              QStringList& attempts, GreetingPath where) {
    std::exception_ptr failure;
    try {
        co_return co_await path;
    } catch (const VisitRefused& refused) {
        if (where == GreetingPath::relay || visit::isSessionsOwnRefusal(refused.reason())) throw;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    attempts << label + QStringLiteral(": ") + attemptFailure(failure);
    co_return std::nullopt;
}

} // namespace

QCoro::Task<Dideroved> diderovToPeer(ServerApi& api, Json plan, Say say, QString ticket,
                                     SessionIntervals intervals, OneShot stop) {
    QStringList attempts;
    for (const Json& entry : fields::list(plan, "try_in_order")) {
        if (!entry.is_object()) continue; // the server sends objects; anything else names no path
        const QString via = fields::asText(entry, "via").value_or(QStringLiteral("unknown"));
        if (via == u"relay") {
            std::optional<Dideroved> link =
                co_await attempt(tryRelay(api, plan, say, ticket, intervals, stop), QStringLiteral("relay"),
                                 attempts, GreetingPath::relay);
            if (link) co_return std::move(*link);
            continue;
        }
        if (via == u"punch") {
            attempts << QStringLiteral("punch: not attempted, this build cannot punch a UDP hole yet");
            continue;
        }
        for (const Json& candidate : fields::list(entry, "candidates")) {
            const QString address = fields::asText(candidate, "address").value_or(QString());
            const int port = fields::port(candidate, "port");
            if (address.isEmpty() || port == 0) continue;
            std::optional<Dideroved> link =
                co_await attempt(tryCandidate(address, port, via, ticket, intervals, stop),
                                 endpointOf(address, port), attempts, GreetingPath::direct);
            if (link) {
                say(QStringLiteral("connected over ") + via + QStringLiteral(" at ") + link->endpoint);
                co_return std::move(*link);
            }
        }
    }
    throw TransportFailure(QStringLiteral("no path to the peer worked"), attempts);
}

} // namespace vesk

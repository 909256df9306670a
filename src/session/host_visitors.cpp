// The host's side of the visit greeting: the listening port, the wait for the viewer in the direct window
// and then through the relay, and the check of each visitor's ticket with the server.
#include "session/host_session.h"
#include "session/transport.h"
#include "session/visit_greeting.h"

#include "json/fields.h"

namespace vesk {

using Json = nlohmann::ordered_json;

bool HostSession::bind() {
    if (const std::optional<QString> why = _window.listen(_port)) {
        _attempts << QStringLiteral("port %1 is not ours to listen on (").arg(_port) + *why + u')';
        _say(QStringLiteral("port %1 is taken, so only the relay can carry this session").arg(_port));
        return false;
    }
    _shownPort = _window.port();
    _say(QStringLiteral("waiting for the viewer on port %1").arg(_shownPort));
    return true;
}

QCoro::Task<Dideroved> HostSession::awaitPeer() {
    if (_window.port() != 0) {
        try {
            Admitted admitted = co_await _window.firstVisitor(_stopSignal);
            co_return admit(std::move(admitted));
        } catch (...) {
            const QString text = attemptFailure(std::current_exception());
            _attempts << text;
            _say(QStringLiteral("no direct connection: ") + text);
        }
    }
    throwIfStopped();
    if (fields::isFalse(plan(), "relay_enabled")) throw SessionException(_attempts.join(u" | "));
    try {
        Dideroved link =
            co_await joinRelay(_api, _sessionId, QStringLiteral("host"), _intervals.hostRelayConnect, _say,
                               _intervals.hostRelayLine, _stopSignal);
        std::optional<Admitted> confirmed = co_await confirm(std::move(link), _stopSignal);
        if (confirmed) co_return admit(std::move(*confirmed));
        throw SessionException(
            QStringLiteral("the relay paired us with a peer that could not name this session"));
    } catch (...) {
        _attempts << QStringLiteral("relay: ") + attemptFailure(std::current_exception());
    }
    throw SessionException(
        QStringLiteral("the viewer reached neither port %1 nor the relay (").arg(_shownPort) +
        _attempts.join(u" | ") + u')');
}

QCoro::Task<std::optional<Admitted>> HostSession::confirm(Dideroved connected, OneShot cancel,
                                                          std::function<void()> begun) {
    QString line;
    try {
        line = co_await vesk::unlessStopped(
            visit::readVisitLine(connected.inbox, {_intervals.firstLine, _intervals.visitLineRest},
                                 std::move(begun)),
            cancel);
    } catch (...) {
        _say(QStringLiteral("a peer hung up before naming itself: ") +
             attemptFailure(std::current_exception()));
        connected.close();
        co_return std::nullopt;
    }
    const std::optional<QString> ticket = visit::ticketIn(line);
    if (!ticket) {
        visit::refuse(connected, QStringLiteral("expected the session greeting"));
        co_return std::nullopt;
    }
    Json answer;
    try {
        answer = co_await vesk::unlessStopped(_api.verifyTicket(*ticket), cancel);
    } catch (const ApiException& e) {
        _say(QStringLiteral("a peer presented a ticket this session cannot use: ") + e.detail());
        visit::refuse(connected, e.detail());
        co_return std::nullopt;
    }
    const std::optional<QString> id = fields::asText(fields::object(answer, "session"), "id");
    if (!id || *id != _sessionId) {
        visit::refuse(connected, QStringLiteral("that ticket belongs to another session"));
        co_return std::nullopt;
    }
    // One whose line was read from a dead socket must not become the session's connection.
    if (!connected.isOpen()) {
        _say(QStringLiteral("a peer hung up before the session began"));
        connected.close();
        co_return std::nullopt;
    }
    co_return Admitted{std::move(connected), fields::asText(answer, "permission").value_or(QString())};
}

// Control needs a ticket that grants it: a permission the server leaves out or that this build does not
// know lets the viewer watch only. (Nothing is written to the viewer yet: the OK line follows once the
// capture runs.)
Dideroved HostSession::admit(Admitted admitted) {
    _ticketGrantsControl = admitted.permission == u"full";
    if (admitted.permission == u"view")
        _say(QStringLiteral("this ticket says view-only, so the viewer's keyboard and mouse are ignored"));
    else if (admitted.permission != u"full")
        _say(QStringLiteral("this ticket grants no control, so the viewer's keyboard and mouse are ignored"));
    return std::move(admitted.link);
}

} // namespace vesk

#include "session/viewer_session.h"

#include "rfb/peer_text.h"
#include "session/transport.h"

#include "json/fields.h"

namespace vesk {

using Json = nlohmann::ordered_json;

ViewerSession::ViewerSession(QString address, ServerApi& api, int port, Say say, OnStats onStats, Json offer,
                             QStringList privateIps, SessionIntervals intervals, const Clock& clock)
    : SessionBase(api, port, std::move(say), std::move(onStats), std::move(privateIps),
                  QStringLiteral("viewer"), QString(), intervals, clock),
      _address(std::move(address)), _offer(std::move(offer)) {}

ViewerSession::~ViewerSession() = default;

QCoro::Task<QString> ViewerSession::watch() {
    const RoadEnd end = co_await endOf(road());
    // A connection the road did not hand to the protocol is not used.
    _connected.reset();
    // A stop while the request was on its way could not tell the server yet.
    co_await sendOwedClose();
    co_await settle();
    co_return end.take();
}

QCoro::Task<QString> ViewerSession::road() {
    // Not cut short by a stop: the answer names the session that a stop meanwhile still has to close.
    const Json answer = co_await _api.requestSession(_address, _offer);
    const Json session = fields::object(answer, "session");
    _sessionId = fields::asText(session, "id").value_or(QString());
    throwIfStopped();
    if (_sessionId.isEmpty())
        throw SessionException(QStringLiteral("the server did not say which session was being asked for"));
    _ticket = fields::asText(session, "ticket").value_or(QString());
    _say(QStringLiteral("asked ") + _address + QStringLiteral(" for its screen"));

    co_await exchange();
    co_await awaitAnswer();
    const Json plan = co_await exchange();
    Dideroved link = co_await diderovToPeer(_api, plan, _say, _ticket, _intervals, _stopSignal);
    _via = link.via;
    _endpoint = link.endpoint;
    _connected.emplace(std::move(link));
    co_await announceTransport();
    throwIfStopped();
    startBeating();
    _hostWatch.emplace(
        *_connected->socket, _clock, _intervals.viewerWatch(), [this] { _viewer.sendSignOfLife(); },
        [this] { hostGone(); });
    const QString served = co_await _viewer.start(_connected->socket.get(), _connected->inbox);
    _hostWatch.reset();
    const QString reason = _hostGone.value_or(served);
    co_await finish(reason);
    co_return reason;
}

QCoro::Task<> ViewerSession::awaitAnswer() {
    const Clock::Instant deadline = _clock.now() + _intervals.answerWait;
    while (true) {
        const Json answer = co_await unlessStopped(_api.get(ServerApi::sessionPath(_sessionId)));
        const Json session = fields::object(answer, "session");
        const QString status = fields::asText(session, "status").value_or(QString());
        if (status == u"accepted" || status == u"connecting" || status == u"active") {
            if (const auto ticket = fields::asText(session, "ticket")) _ticket = *ticket;
            if (_ticket.isEmpty())
                throw SessionException(QStringLiteral("the session no longer carries a ticket to present"));
            co_return;
        }
        if (status == u"refused") throw SessionException(QStringLiteral("the host refused the request"));
        if (status == u"closed" || status == u"failed") {
            // The close reason may be the other side's own words.
            const QString why = peerText(fields::asText(session, "close_reason").value_or(status));
            throw SessionException(QStringLiteral("the session ended before it started (") + why + u')');
        }
        if (_clock.now() >= deadline)
            throw SessionException(QStringLiteral("the host did not answer within ") +
                                   secondsText(_intervals.answerWait));
        co_await pause(_intervals.poll, _stopSignal);
        throwIfStopped();
    }
}

// The host hears from a live viewer only what the viewer sends, and the viewer's next request waits for the
// end of the update, which can take minutes on a slow line: so the viewer's watch has it speak on its own.
void ViewerSession::hostGone() {
    _hostGone = QStringLiteral("the host went silent for ") + secondsText(_intervals.hostSilence);
    _viewer.close();
}

QCoro::Task<> ViewerSession::stop(QString reason) {
    requestStop(reason);
    _viewer.close();
    if (_connected) _connected->close();
    co_await finish(reason);
}

void ViewerSession::collect() {
    _stats.frames = _viewer.frames();
    _stats.bytesToViewer = _viewer.bytesReceived();
    _stats.bytesToHost = _viewer.bytesSent();
}

} // namespace vesk

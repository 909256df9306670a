#include "session/host_session.h"

#include "async/spawn.h"
#include "native/vesk_bridge.h"
#include "rfb/rfb_socket.h"
#include "session/candidates.h"
#include "session/json_fields.h"
#include "session/keep_alive.h"
#include "session/transport.h"

#include <QHostAddress>

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

// A visitor waiting its turn needs no more than its first line.
constexpr qint64 kWaitingReadLimit = 4096;
constexpr int kMaxRefusal = 300;

const QString kStoppedByHost = QStringLiteral("stopped by the host");

QString remoteAddress(const QAbstractSocket& socket) {
    const QHostAddress address = socket.peerAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

void DirectListener::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setReadBufferSize(kWaitingReadLimit);
    enableKeepAlive(*socket);
    addPendingConnection(socket);
}

HostSession::HostSession(ServerApi& api, VeskBridge& bridge, QString desktopName, int fps, int port, Say say,
                         OnStats onStats, QStringList privateIps, QString sessionId, bool inputAllowed,
                         SessionIntervals intervals, const Clock& clock)
    : SessionBase(api, port, std::move(say), std::move(onStats), std::move(privateIps),
                  QStringLiteral("host"), std::move(sessionId), intervals, clock),
      _screen(bridge, fps, _say), _desktopName(std::move(desktopName)), _inputAllowed(inputAllowed),
      _allowInput(inputAllowed), _shownPort(port) {}

HostSession::~HostSession() = default;

QCoro::Task<QString> HostSession::share() {
    const RoadEnd end = co_await endOf(road());
    closeListener();
    _screen.stop();
    co_await endScreenLoop();
    _connected.reset();
    co_await settle();
    co_return end.take();
}

QCoro::Task<QString> HostSession::road() {
    _attempts.clear();
    if (!_inputAllowed)
        _say(QStringLiteral(
            "this machine's access settings keep remote input out, so the viewer's keyboard and mouse are "
            "ignored"));
    _listener = bind();
    // The port the viewer can reach: the bound one, else the one asked for. (Worked out before the
    // co_await: g++ 12 mishandles a conditional inside its operand.)
    std::optional<int> reachable;
    if (_listener) reachable = _listener->serverPort();
    co_await exchange(reachable);
    Dideroved peer = co_await awaitPeer();
    _via = peer.via;
    _endpoint = peer.endpoint;
    _connected.emplace(std::move(peer));
    co_await announceTransport();
    throwIfStopped();

    Json capture;
    std::exception_ptr captureFailure;
    QString refusal;
    try {
        capture = _screen.start();
    } catch (const VeskBridgeException& e) {
        captureFailure = std::current_exception();
        refusal = QStringLiteral("this machine could not grab its screen: ") + e.detail();
    }
    if (captureFailure) {
        _say(refusal);
        reject(*_connected, refusal);
        co_await finish(refusal, QStringLiteral("failed"));
        std::rethrow_exception(captureFailure);
    }

    _connected->writeLine(QStringLiteral("VESK-VISIT-OK"));
    const auto canInject = capture.find("can_inject");
    if (canInject != capture.end() && canInject->is_boolean() && !canInject->get<bool>()) _allowInput = false;
    _screen.pumpOnce();
    _rfbHost = std::make_unique<RfbHost>(
        _desktopName, _screen.frameBuffer(), [this](const RfbInput& event) { input(event); }, _say);
    startBeating();
    _screenLoop.emplace(_screen.run());
    const QString reason = co_await _rfbHost->serve(_connected->socket.get(), _connected->inbox);
    _screen.stop();
    co_await endScreenLoop();
    co_await finish(reason);
    co_return reason;
}

QCoro::Task<> HostSession::endScreenLoop() {
    if (!_screenLoop) co_return;
    QCoro::Task<> loop = std::move(*_screenLoop);
    _screenLoop.reset();
    co_await loop;
}

std::unique_ptr<DirectListener> HostSession::bind() {
    auto listener = std::make_unique<DirectListener>();
    const bool inRange = _port >= 0 && _port <= 65535;
    if (!inRange || !listener->listen(QHostAddress::AnyIPv4, quint16(_port))) {
        const QString why = inRange ? listener->errorString() : QStringLiteral("not a TCP port");
        _attempts << QStringLiteral("port %1 is not ours to listen on (").arg(_port) + why + u')';
        _say(QStringLiteral("port %1 is taken, so only the relay can carry this session").arg(_port));
        return nullptr;
    }
    _shownPort = listener->serverPort();
    _say(QStringLiteral("waiting for the viewer on port %1").arg(_shownPort));
    return listener;
}

QCoro::Task<Dideroved> HostSession::awaitPeer() {
    if (_listener) {
        try {
            co_return co_await awaitVisit();
        } catch (const StopRequested&) {
            throw;
        } catch (...) {
            const QString text = errorText(std::current_exception());
            _attempts << text;
            _say(QStringLiteral("no direct connection: ") + text);
        }
    }
    throwIfStopped();
    const auto relayEnabled = plan().find("relay_enabled");
    if (relayEnabled != plan().end() && relayEnabled->is_boolean() && !relayEnabled->get<bool>())
        throw SessionException(_attempts.join(u" | "));
    try {
        Dideroved link =
            co_await joinRelay(_api, _sessionId, QStringLiteral("host"), _intervals.hostRelayConnect, _say,
                               _intervals.hostRelayLine, _stopSignal);
        std::optional<Dideroved> confirmed = co_await confirm(std::move(link));
        if (confirmed) co_return std::move(*confirmed);
        throw SessionException(
            QStringLiteral("the relay paired us with a peer that could not name this session"));
    } catch (const StopRequested&) {
        throw;
    } catch (...) {
        _attempts << QStringLiteral("relay: ") + errorText(std::current_exception());
    }
    throw SessionException(
        QStringLiteral("the viewer reached neither port %1 nor the relay (").arg(_shownPort) +
        _attempts.join(u" | ") + u')');
}

QString HostSession::windowFailure() const {
    return QStringLiteral("no viewer reached port %1 within ").arg(_shownPort) +
           secondsText(_intervals.directWindow);
}

QCoro::Task<Dideroved> HostSession::awaitVisit() {
    try {
        while (true) {
            throwIfStopped();
            if (!_listener) throw SessionException(windowFailure());
            if (!_listener->hasPendingConnections()) {
                OneShot arrived;
                _windowWake = arrived;
                const QMetaObject::Connection watch =
                    QObject::connect(_listener.get(), &QTcpServer::newConnection, _listener.get(),
                                     [arrived]() mutable { arrived.fire(); });
                const bool passed = co_await pause(_intervals.directWindow, arrived);
                QObject::disconnect(watch);
                _windowWake.reset();
                throwIfStopped();
                if (!_listener) throw SessionException(windowFailure());
                if (!_listener->hasPendingConnections()) {
                    if (passed) throw SessionException(windowFailure());
                    continue;
                }
            }
            std::unique_ptr<QTcpSocket> socket(_listener->nextPendingConnection());
            if (!socket) continue;
            socket->setParent(nullptr);
            const QString address = remoteAddress(*socket);
            const QString endpoint = address + u':' + QString::number(socket->peerPort());
            const QString via = isPrivateAddress(address) ? QStringLiteral("lan") : QStringLiteral("direct");
            std::optional<Dideroved> confirmed =
                co_await confirm(attachPeer(std::move(socket), via, endpoint));
            if (confirmed) {
                closeListener();
                co_return std::move(*confirmed);
            }
        }
    } catch (...) {
        closeListener();
        throw;
    }
}

QCoro::Task<std::optional<Dideroved>> HostSession::confirm(Dideroved connected) {
    QString line;
    try {
        line = co_await readLineWithin(
            connected.inbox, _intervals.firstLine,
            QStringLiteral("nothing came within ") + secondsText(_intervals.firstLine), _stopSignal);
    } catch (const StopRequested&) {
        throw;
    } catch (...) {
        _say(QStringLiteral("a peer hung up before naming itself: ") + errorText(std::current_exception()));
        connected.close();
        co_return std::nullopt;
    }
    const QString prefix = QStringLiteral("VESK-VISIT ");
    if (!line.startsWith(prefix)) {
        reject(connected, QStringLiteral("expected the session greeting"));
        co_return std::nullopt;
    }
    Json answer;
    try {
        answer = co_await unlessStopped(_api.verifyTicket(line.mid(prefix.size()).trimmed()));
    } catch (const ApiException& e) {
        _say(QStringLiteral("a peer presented a ticket this session cannot use: ") + e.detail());
        reject(connected, e.detail());
        co_return std::nullopt;
    }
    const std::optional<QString> id = fields::text(fields::object(answer, "session"), "id");
    if (!id || *id != _sessionId) {
        reject(connected, QStringLiteral("that ticket belongs to another session"));
        co_return std::nullopt;
    }
    // Control needs a ticket that grants it: a permission the server leaves out or that this build does
    // not know lets the viewer watch only.
    const QString permission = fields::text(answer, "permission").value_or(QString());
    _allowInput = _inputAllowed && permission == u"full";
    if (permission == u"view")
        _say(QStringLiteral("this ticket says view-only, so the viewer's keyboard and mouse are ignored"));
    else if (permission != u"full")
        _say(QStringLiteral("this ticket grants no control, so the viewer's keyboard and mouse are ignored"));
    co_return std::move(connected);
}

void HostSession::reject(Dideroved& connected, QString reason) {
    reason.replace(u'\n', u' ');
    if (reason.size() > kMaxRefusal) {
        qsizetype keep = kMaxRefusal;
        if (reason.at(keep - 1).isHighSurrogate()) --keep; // never half a character
        reason = reason.left(keep) + QStringLiteral("...");
    }
    connected.writeLine(QStringLiteral("VESK-VISIT-REJECT ") + reason);
    connected.close();
}

void HostSession::closeListener() {
    if (std::unique_ptr<DirectListener> listener = std::move(_listener)) listener->close();
}

void HostSession::input(const RfbInput& event) {
    if (_allowInput) _screen.handleInput(event);
}

QCoro::Task<> HostSession::stop() {
    requestStop(kStoppedByHost);
    if (_windowWake) _windowWake->fire();
    if (_rfbHost) _rfbHost->stop();
    _screen.stop();
    if (_connected) _connected->close();
    closeListener();
    co_await finish(kStoppedByHost);
}

void HostSession::collect() {
    if (_rfbHost) {
        _stats.frames = _rfbHost->framesSent();
        _stats.bytesToViewer = _rfbHost->bytesSent();
        _stats.bytesToHost = _rfbHost->bytesReceived();
    }
    _stats.inputEvents = _screen.inputEvents();
}

} // namespace vesk

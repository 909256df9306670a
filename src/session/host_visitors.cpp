// The host's side of the visit greeting: the listening port, the direct window with its visitors, the
// relay pairing, and the check of each visitor's ticket with the server.
//
// Every visitor in the direct window is checked at once, each within its own limit, so that silent or slow
// strangers that came first cannot keep the viewer waiting past its own limit. The first one the server
// confirms for this session, and whose connection is still open, is the viewer; the others are dropped.
// However many visitors come, the window ends one visitor's check after its own length from its start, so
// that the relay always gets its turn.
#include "async/spawn.h"
#include "session/candidates.h"
#include "session/host_session.h"
#include "session/socket_unread.h"
#include "session/transport.h"

#include "json/fields.h"
#include <QHostAddress>
#include <algorithm>

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

// A visitor waiting in the listener's queue needs no more than its first line.
constexpr qint64 kWaitingReadLimit = 4096;
// Visitors checked at once. A newcomer beyond them takes the place of the oldest one whose first bytes
// are not yet the start of the visit line: the viewer sends it at once, so a crowd of strangers that say
// nothing, or a byte or two, never keeps it out, even when they come right behind it, before its line
// has been read.
constexpr int kMostVisitors = 16;
constexpr int kMaxRefusal = 300;

const QByteArray kVisitPrefix = QByteArrayLiteral("VESK-VISIT ");

// What a visitor's first bytes tell so far: the start of the visit line, something else, or too little.
enum class Opening { greeting, other, undecided };

Opening openingOf(QByteArrayView first) {
    const qsizetype n = std::min(first.size(), kVisitPrefix.size());
    if (first.first(n) != QByteArrayView(kVisitPrefix).first(n)) return Opening::other;
    return n == kVisitPrefix.size() ? Opening::greeting : Opening::undecided;
}

QByteArrayView viewOf(RfbView bytes) {
    return QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Waits, reading nothing out of the inbox, until the first bytes tell whether they begin the visit line.
QCoro::Task<bool> opensWithGreeting(std::shared_ptr<RfbInbox> inbox) {
    qsizetype seen = 0;
    while (true) {
        const RfbView bytes = co_await inbox->peek(seen + 1);
        const QByteArrayView first = viewOf(bytes);
        const Opening opening = openingOf(first);
        if (opening != Opening::undecided) co_return opening == Opening::greeting;
        seen = first.size();
    }
}

// The visitor's first line; greeted runs as soon as its first bytes are seen to begin the visit line.
QCoro::Task<QString> readFirstLine(std::shared_ptr<RfbInbox> inbox, std::function<void()> greeted) {
    // (Awaited apart from the test: g++ 12 mishandles an await inside a condition.)
    const bool greets = co_await opensWithGreeting(inbox);
    if (greets && greeted) greeted();
    co_return co_await readLine(std::move(inbox));
}

QString remoteAddress(const QAbstractSocket& socket) {
    const QHostAddress address = socket.peerAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

QString remoteEndpoint(const QAbstractSocket& socket) {
    return remoteAddress(socket) + u':' + QString::number(socket.peerPort());
}

// The peer is still there: a viewer that gave up on this path has closed it, and one whose line was
// read from a dead socket must not become the session's connection.
bool stillOpen(const Dideroved& link) {
    return link.socket && link.socket->state() == QAbstractSocket::ConnectedState && link.inbox &&
           !link.inbox->stopped();
}

} // namespace

void DirectListener::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setReadBufferSize(kWaitingReadLimit);
    addPendingConnection(socket);
}

std::unique_ptr<DirectListener> HostSession::bind() {
    auto listener = std::make_unique<DirectListener>();
    const bool inRange = _port >= 0 && _port <= 65535;
    if (!inRange || !listener->listen(kListenAddress, quint16(_port))) {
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

QString HostSession::windowFailure() const {
    return QStringLiteral("no viewer reached port %1 within ").arg(_shownPort) +
           secondsText(_intervals.directWindow);
}

// The window waits at most directWindow for each next visitor: the time counts only while no visitor is
// being checked, and starts afresh once the last check has ended. Visitors that keep coming keep it open
// no longer than directWindow and one visitor's first line from its start.
QCoro::Task<Dideroved> HostSession::awaitVisit() {
    _windowOpen = true;
    const Clock::Instant closes = _clock.now() + _intervals.directWindow + _intervals.firstLine;
    try {
        while (true) {
            throwIfStopped();
            if (_windowError) std::rethrow_exception(std::exchange(_windowError, nullptr));
            if (_admitted) {
                Admitted admitted = std::move(*_admitted);
                _admitted.reset();
                if (stillOpen(admitted.link)) {
                    endWindow();
                    co_return admit(std::move(admitted));
                }
                _say(QStringLiteral("a peer hung up before the session began"));
                continue;
            }
            if (!_listener || _clock.now() >= closes) throw SessionException(windowFailure());
            takeArrivals();
            if (_admitted || _windowError) continue;
            OneShot wake;
            _windowWake = wake;
            const QMetaObject::Connection watch =
                QObject::connect(_listener.get(), &QTcpServer::newConnection, _listener.get(),
                                 [wake]() mutable { wake.fire(); });
            const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(closes - _clock.now()),
                                       std::chrono::milliseconds(1));
            bool passed = false;
            if (_checks == 0)
                passed = co_await pause(std::min(_intervals.directWindow, left), wake);
            else
                co_await pause(left, wake); // its end is seen at the top
            QObject::disconnect(watch);
            _windowWake.reset();
            if (passed && _listener && !_listener->hasPendingConnections())
                throw SessionException(windowFailure());
        }
    } catch (...) {
        endWindow();
        throw;
    }
}

void HostSession::takeArrivals() {
    while (_listener && _listener->hasPendingConnections()) {
        const auto waiting = [](const std::shared_ptr<Visitor>& v) { return !v->dropped; };
        if (std::count_if(_visitors.begin(), _visitors.end(), waiting) >= kMostVisitors &&
            !dropSilentVisitor())
            return; // each has spoken: the newcomer waits its turn
        std::unique_ptr<QTcpSocket> socket(_listener->nextPendingConnection());
        if (!socket) return;
        socket->setParent(nullptr);
        const QString address = remoteAddress(*socket);
        const QString endpoint = remoteEndpoint(*socket);
        const QString via = isPrivateAddress(address) ? QStringLiteral("lan") : QStringLiteral("direct");
        auto visitor = std::make_shared<Visitor>();
        visitor->link = attachPeer(std::move(socket), via, endpoint);
        visitor->inbox = visitor->link.inbox;
        visitor->socket = visitor->link.socket.get();
        _visitors.push_back(visitor);
        ++_checks;
        spawn(checkVisitor(visitor));
    }
}

bool HostSession::dropSilentVisitor() {
    // A check reads nothing before the visitor is seen to greet, so bytes it has read never began the line.
    const auto greets = [](Visitor& v) {
        if (v.greeted) return true;
        if (!v.inbox || v.inbox->received() != v.inbox->unread()) return false;
        QByteArray first =
            viewOf(v.inbox->pending()).first(std::min(v.inbox->unread(), kVisitPrefix.size())).toByteArray();
        if (first.size() < kVisitPrefix.size() && v.socket)
            first += unreadBytes(*v.socket, kVisitPrefix.size() - first.size());
        return openingOf(first) == Opening::greeting;
    };
    const auto silent = [&greets](const std::shared_ptr<Visitor>& v) { return !v->dropped && !greets(*v); };
    const auto oldest = std::find_if(_visitors.begin(), _visitors.end(), silent);
    if (oldest == _visitors.end()) return false;
    Visitor& visitor = **oldest;
    _say(QStringLiteral("dropped the peer at %1, which had not greeted us, to make room for a newer one")
             .arg(visitor.socket ? remoteEndpoint(*visitor.socket) : QStringLiteral("an unknown address")));
    visitor.dropped = true;
    visitor.drop.fire();
    return true;
}

// Runs beside the window; the session waits for every check to end (visitorsGone) before its road
// returns, so that no check outlives it.
QCoro::Task<> HostSession::checkVisitor(std::shared_ptr<Visitor> visitor) {
    std::optional<Admitted> admitted;
    // Named, not a temporary of the await: g++ 12 destroys such a temporary twice.
    std::function<void()> greeted = [visitor] { visitor->greeted = true; };
    try {
        admitted = co_await confirm(std::move(visitor->link), visitor->drop, std::move(greeted));
    } catch (const StopRequested&) {
        // Dropped: the window ended, or a newer visitor took its place.
    } catch (...) {
        // The check itself failed (the server could not be asked): that ends the window, as a time-out does.
        if (_windowOpen && !_windowError) _windowError = std::current_exception();
    }
    _visitors.remove(visitor);
    if (admitted) {
        if (_windowOpen && !_admitted)
            _admitted = std::move(admitted);
        else
            reject(admitted->link, QStringLiteral("this session already has its viewer"));
    }
    --_checks;
    wakeWindow();
    if (_checks == 0 && _checksDone) std::exchange(_checksDone, std::nullopt)->fire();
}

QCoro::Task<std::optional<HostSession::Admitted>> HostSession::confirm(Dideroved connected, OneShot cancel,
                                                                       std::function<void()> greeted) {
    QString line;
    try {
        line = co_await vesk::unlessStopped(
            withTimeout(readFirstLine(connected.inbox, std::move(greeted)), _intervals.firstLine,
                        QStringLiteral("nothing came within ") + secondsText(_intervals.firstLine)),
            cancel);
    } catch (...) {
        _say(QStringLiteral("a peer hung up before naming itself: ") +
             attemptFailure(std::current_exception()));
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
        answer = co_await vesk::unlessStopped(_api.verifyTicket(line.mid(prefix.size()).trimmed()), cancel);
    } catch (const ApiException& e) {
        _say(QStringLiteral("a peer presented a ticket this session cannot use: ") + e.detail());
        reject(connected, e.detail());
        co_return std::nullopt;
    }
    const std::optional<QString> id = fields::asText(fields::object(answer, "session"), "id");
    if (!id || *id != _sessionId) {
        reject(connected, QStringLiteral("that ticket belongs to another session"));
        co_return std::nullopt;
    }
    if (!stillOpen(connected)) {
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

void HostSession::endWindow() {
    _windowOpen = false;
    closeListener();
    _admitted.reset();
    for (const std::shared_ptr<Visitor>& visitor : _visitors) {
        visitor->dropped = true;
        visitor->drop.fire();
    }
}

void HostSession::wakeWindow() {
    if (_windowWake) _windowWake->fire();
}

QCoro::Task<> HostSession::visitorsGone() {
    while (_checks > 0) {
        if (!_checksDone) _checksDone.emplace();
        co_await OneShot(*_checksDone);
    }
}

} // namespace vesk

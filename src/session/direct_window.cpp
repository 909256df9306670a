#include "session/direct_window.h"

#include "async/spawn.h"
#include "session/candidates.h"
#include "session/session_base.h"
#include "session/socket_unread.h"
#include "session/visit_greeting.h"

#include <QHostAddress>
#include <algorithm>

namespace vesk {

namespace {

// A visitor waiting in the listener's queue needs no more than its first line.
constexpr qint64 kWaitingReadLimit = 4096;
// Visitors checked at once. A newcomer beyond them takes the place of the oldest one whose first bytes
// are not yet the start of the visit line: the viewer sends it at once, so a crowd of strangers that say
// nothing, or a byte or two, never keeps it out, even when they come right behind it, before its line
// has been read.
constexpr int kMostVisitors = 16;

QString remoteAddress(const QAbstractSocket& socket) {
    const QHostAddress address = socket.peerAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

QString remoteEndpoint(const QAbstractSocket& socket) {
    return remoteAddress(socket) + u':' + QString::number(socket.peerPort());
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

// A connection in the window, whose first line is read and checked beside the others'.
struct DirectWindow::Visitor {
    Dideroved link;
    // Kept apart from link, which its check takes: to look at what the visitor has sent.
    std::shared_ptr<RfbInbox> inbox;
    QPointer<QTcpSocket> socket;
    OneShot drop;         // ends its check: the window is over, or a newer visitor took its place
    bool dropped = false; // drop has fired
    bool begun = false;   // its check saw its first bytes begin the visit line
};

DirectWindow::DirectWindow(SessionIntervals intervals, const Clock& clock, Say say, Check check)
    : _intervals(intervals), _clock(clock), _say(std::move(say)), _check(std::move(check)) {}

DirectWindow::~DirectWindow() = default;

std::optional<QString> DirectWindow::listen(int port) {
    auto listener = std::make_unique<DirectListener>();
    if (port < 0 || port > 65535) return QStringLiteral("not a TCP port");
    if (!listener->listen(kListenAddress, quint16(port))) return listener->errorString();
    _listener = std::move(listener);
    _port = _listener->serverPort();
    return std::nullopt;
}

QString DirectWindow::failure() const {
    return QStringLiteral("no viewer reached port %1 within ").arg(_port) +
           secondsText(_intervals.directWindow);
}

// The window waits at most directWindow for each next visitor: the time counts only while no visitor is
// being checked, and starts afresh once the last check has ended. Visitors that keep coming keep it open
// no longer than directWindow and one visitor's first line from its start.
QCoro::Task<Admitted> DirectWindow::firstVisitor(OneShot stop) {
    _open = true;
    const Clock::Instant closes = _clock.now() + _intervals.directWindow + _intervals.firstLine;
    try {
        while (true) {
            if (stop.fired()) throw StopRequested();
            if (_error) std::rethrow_exception(std::exchange(_error, nullptr));
            if (_admitted) {
                Admitted admitted = std::move(*_admitted);
                _admitted.reset();
                if (admitted.link.isOpen()) {
                    close();
                    co_return admitted;
                }
                _say(QStringLiteral("a peer hung up before the session began"));
                continue;
            }
            if (!_listener || _clock.now() >= closes) throw SessionException(failure());
            takeArrivals();
            if (_admitted || _error) continue;
            OneShot woken;
            _wake = woken;
            const QMetaObject::Connection watch =
                QObject::connect(_listener.get(), &QTcpServer::newConnection, _listener.get(),
                                 [woken]() mutable { woken.fire(); });
            const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(closes - _clock.now()),
                                       std::chrono::milliseconds(1));
            bool passed = false;
            if (_checks == 0)
                passed = co_await pause(std::min(_intervals.directWindow, left), woken);
            else
                co_await pause(left, woken); // its end is seen at the top
            QObject::disconnect(watch);
            _wake.reset();
            if (passed && _listener && !_listener->hasPendingConnections()) throw SessionException(failure());
        }
    } catch (...) {
        close();
        throw;
    }
}

void DirectWindow::takeArrivals() {
    while (_listener && _listener->hasPendingConnections()) {
        const auto waiting = [](const std::shared_ptr<Visitor>& v) { return !v->dropped; };
        if (std::count_if(_visitors.begin(), _visitors.end(), waiting) >= kMostVisitors &&
            !dropSilentVisitor())
            return; // each has spoken: the newcomer waits its turn
        std::unique_ptr<QTcpSocket> socket(_listener->nextPendingConnection());
        if (!socket) return;
        socket->setParent(nullptr);
        const QString endpoint = remoteEndpoint(*socket);
        const QString via =
            isPrivateAddress(remoteAddress(*socket)) ? QStringLiteral("lan") : QStringLiteral("direct");
        auto visitor = std::make_shared<Visitor>();
        visitor->link = attachPeer(std::move(socket), via, endpoint);
        visitor->inbox = visitor->link.inbox;
        visitor->socket = visitor->link.socket.get();
        _visitors.push_back(visitor);
        ++_checks;
        spawn(check(visitor));
    }
}

bool DirectWindow::begun(const Visitor& v) {
    if (v.begun) return true;
    // A check reads nothing before the visitor is seen to greet, so bytes it has read never began the line.
    if (!v.inbox || v.inbox->received() != v.inbox->unread()) return false;
    const qsizetype want = visit::openingLength();
    const RfbView pending = v.inbox->pending();
    QByteArray first(reinterpret_cast<const char*>(pending.data()), std::min(v.inbox->unread(), want));
    if (first.size() < want && v.socket) first += unreadBytes(*v.socket, want - first.size());
    return visit::openingOf(first) == visit::Opening::greeting;
}

bool DirectWindow::dropSilentVisitor() {
    const auto silent = [](const std::shared_ptr<Visitor>& v) { return !v->dropped && !begun(*v); };
    const auto oldest = std::find_if(_visitors.begin(), _visitors.end(), silent);
    if (oldest == _visitors.end()) return false;
    Visitor& visitor = **oldest;
    _say(QStringLiteral("dropped the peer at %1, which had not greeted us, to make room for a newer one")
             .arg(visitor.socket ? remoteEndpoint(*visitor.socket) : QStringLiteral("an unknown address")));
    visitor.dropped = true;
    visitor.drop.fire();
    return true;
}

// Runs beside the window, which waits for every check to end (visitorsGone) before it goes.
QCoro::Task<> DirectWindow::check(std::shared_ptr<Visitor> visitor) {
    std::optional<Admitted> admitted;
    // Named, not a temporary of the await: g++ 12 destroys such a temporary twice.
    std::function<void()> begins = [visitor] { visitor->begun = true; };
    try {
        admitted = co_await _check(std::move(visitor->link), visitor->drop, std::move(begins));
    } catch (const StopRequested&) {
        // Dropped: the window ended, or a newer visitor took its place.
    } catch (...) {
        // The check itself failed (the server could not be asked): that ends the window, as a time-out does.
        if (_open && !_error) _error = std::current_exception();
    }
    _visitors.remove(visitor);
    if (admitted) {
        if (_open && !_admitted)
            _admitted = std::move(admitted);
        else
            visit::refuse(admitted->link, visit::kHasItsViewer);
    }
    --_checks;
    wake();
    if (_checks == 0 && _checksDone) std::exchange(_checksDone, std::nullopt)->fire();
}

void DirectWindow::close() {
    _open = false;
    if (std::unique_ptr<DirectListener> listener = std::move(_listener)) listener->close();
    _admitted.reset();
    for (const std::shared_ptr<Visitor>& visitor : _visitors) {
        visitor->dropped = true;
        visitor->drop.fire();
    }
    wake();
}

void DirectWindow::wake() {
    if (_wake) _wake->fire();
}

QCoro::Task<> DirectWindow::visitorsGone() {
    while (_checks > 0) {
        if (!_checksDone) _checksDone.emplace();
        co_await OneShot(*_checksDone);
    }
}

} // namespace vesk

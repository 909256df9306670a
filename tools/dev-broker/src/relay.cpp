#include "relay.h"

#include <QTcpSocket>
#include <QTimer>

namespace vesk::dev {

namespace {

constexpr qsizetype kMaxFirstLine = 512;
constexpr size_t kMaxRecords = 1000;
constexpr qsizetype kMaxRecordedLines = 100;
constexpr qint64 kChunk = 64 * 1024;
constexpr std::chrono::seconds kIdleLook{5};

} // namespace

// One connection the relay took: its first line, its wait for a partner, then its half of the splice.
// A child of the server; owns its socket.
class RelayLink : public QObject {
public:
    enum class State { Greeting, Waiting, Paired, Closing };

    RelayLink(RelayServer* server, QTcpSocket* socket, std::shared_ptr<RelayConnectionInfo> record)
        : QObject(server), _server(server), _socket(socket), _record(std::move(record)),
          _timings(server->timings()) {
        // A floor under the two a test may set too small: the first line must fit the buffer, and a zero
        // interval would flood the line with WAITs.
        _timings.bufferBytes = std::max<qint64>(_timings.bufferBytes, 4096);
        _timings.waitEvery = std::max(_timings.waitEvery, std::chrono::milliseconds(10));
        socket->setParent(this);
        // Qt stops reading the socket when this much is unread, so the sender feels the back-pressure.
        socket->setReadBufferSize(_timings.bufferBytes);
        connect(socket, &QTcpSocket::readyRead, this, &RelayLink::onReadable);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (_state == State::Paired && _partner) _partner->pump();
        });
        connect(socket, &QTcpSocket::disconnected, this, &RelayLink::onGone);
        connect(socket, &QTcpSocket::errorOccurred, this, &RelayLink::onGone);
        _deadline.setSingleShot(true);
        _deadline.callOnTimeout(this, [this] { closeAfterWrite(); });
        _deadline.start(_timings.firstLine);
        _waitLines.callOnTimeout(this, [this] { sendLine(QStringLiteral("VESK-RELAY-WAIT")); });
    }

    ~RelayLink() override {
        _socket->disconnect(this);
        _socket->abort();
    }

    State state() const { return _state; }
    QString sessionId;
    QString role;

    void takePart(const QString& session, const QString& side) {
        sessionId = _record->sessionId = session;
        role = _record->role = side;
    }

    void sendLine(const QString& line) {
        _socket->write(line.toUtf8() + "\r\n");
        if (_record->linesSent.size() < kMaxRecordedLines) _record->linesSent << line;
    }

    void refuse(const QString& reason) {
        sendLine(u"VESK-RELAY-REJECT " + reason);
        closeAfterWrite();
    }

    // Alone for now: WAIT lines (when asked for) until a partner comes or the wait runs out.
    void wait(bool withLines) {
        _state = State::Waiting;
        if (withLines) {
            sendLine(QStringLiteral("VESK-RELAY-WAIT"));
            _waitLines.start(_timings.waitEvery);
        }
        _deadline.disconnect();
        _deadline.callOnTimeout(this, [this, withLines] {
            if (_state != State::Waiting) return;
            if (withLines)
                refuse(QStringLiteral("the other side never arrived"));
            else
                closeAfterWrite();
        });
        _deadline.start(_timings.pairWait);
    }

    static void join(RelayLink* a, RelayLink* b) {
        for (RelayLink* side : {a, b}) {
            side->_deadline.stop();
            side->_waitLines.stop();
            side->_state = State::Paired;
            side->_lastByte = side->_server->_now();
            side->_record->paired = true;
            side->sendLine(QStringLiteral("VESK-RELAY-OK"));
        }
        a->_partner = b;
        b->_partner = a;
        // Bytes that came right after a first line go over now.
        a->pump();
        b->pump();
    }

    // Joined, and neither side sent a byte for the idle limit.
    bool idle(std::chrono::steady_clock::time_point now) const {
        return _state == State::Paired && _partner &&
               now - std::max(_lastByte, _partner->_lastByte) >= _timings.idle;
    }

    // Hands this side's unread bytes to its partner while the partner's unsent bytes stay under the bound.
    void pump() {
        if (_state != State::Paired || !_partner || _partner->_state != State::Paired) return;
        QTcpSocket* out = _partner->_socket;
        const qint64 bound = _timings.bufferBytes;
        noteHeld();
        while (_socket->bytesAvailable() > 0) {
            const qint64 room = bound - out->bytesToWrite();
            if (room <= 0) break;
            const QByteArray chunk = _socket->read(std::min(room, kChunk));
            if (chunk.isEmpty()) break;
            out->write(chunk);
            _record->bytesForwarded += chunk.size();
        }
        noteHeld();
    }

    void closeAfterWrite() {
        if (_state == State::Closing || _gone) return;
        _state = State::Closing;
        _waitLines.stop();
        _server->gone(this);
        _deadline.disconnect();
        _deadline.callOnTimeout(this, [this] {
            _socket->abort();
            onGone();
        });
        _deadline.start(_timings.drain);
        _socket->disconnectFromHost();
    }

private:
    void noteHeld() {
        const qint64 held = _partner->_socket->bytesToWrite() + _socket->bytesAvailable();
        _record->peakHeld = std::max(_record->peakHeld, held);
    }

    void onReadable() {
        switch (_state) {
        case State::Greeting:
            readFirstLine();
            return;
        case State::Paired:
            _lastByte = _server->_now();
            pump();
            return;
        case State::Closing:
            _socket->readAll(); // nobody is left to hear it
            return;
        case State::Waiting:
            return; // kept for the partner, up to the read buffer's bound
        }
    }

    void readFirstLine() {
        char c = 0;
        while (_state == State::Greeting && _socket->getChar(&c)) {
            if (c == '\n') {
                _deadline.stop();
                _record->firstLine = QString::fromUtf8(_line);
                _server->admitted(this, _server->_admit(_record->firstLine));
                return;
            }
            if (c == '\r') continue;
            if (_line.size() >= kMaxFirstLine) {
                refuse(QStringLiteral("the first line is longer than 512 bytes"));
                return;
            }
            _line.append(c);
        }
    }

    void onGone() {
        if (_gone) return;
        _gone = true;
        _record->ended = true;
        _deadline.stop();
        _waitLines.stop();
        _server->gone(this);
        if (_state == State::Paired && _partner) {
            // What this side sent before it went still reaches the other, which is then closed.
            const QByteArray rest = _socket->readAll();
            _partner->_socket->write(rest);
            _record->bytesForwarded += rest.size();
            _partner->closeAfterWrite();
        }
        _state = State::Closing;
        deleteLater();
    }

    RelayServer* _server;
    QTcpSocket* _socket;
    std::shared_ptr<RelayConnectionInfo> _record;
    RelayTimings _timings; // as they were when the connection came
    State _state = State::Greeting;
    QByteArray _line;
    QTimer _deadline;
    QTimer _waitLines;
    QPointer<RelayLink> _partner;
    std::chrono::steady_clock::time_point _lastByte; // since joined: when this side's last bytes came
    bool _gone = false;
};

RelayServer::RelayServer(Admit admit, Now now, QObject* parent)
    : QObject(parent), _admit(std::move(admit)), _now(std::move(now)) {
    connect(&_server, &QTcpServer::newConnection, this, &RelayServer::onConnection);
    _idleLook.callOnTimeout(this, &RelayServer::endIdlePairs);
    _idleLook.start(kIdleLook);
}

RelayServer::~RelayServer() {
    close();
}

bool RelayServer::listen(const QHostAddress& address, quint16 port) {
    _server.close();
    return _server.listen(address, port);
}

void RelayServer::close() {
    _server.close();
    _waiting.clear();
    qDeleteAll(findChildren<RelayLink*>(QString(), Qt::FindDirectChildrenOnly));
}

void RelayServer::onConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        auto record = std::make_shared<RelayConnectionInfo>();
        record->time = QDateTime::currentDateTimeUtc();
        record->peer = socket->peerAddress().toString() + u':' + QString::number(socket->peerPort());
        if (_records.size() >= kMaxRecords) _records.pop_front();
        _records.push_back(record);
        new RelayLink(this, socket, record);
    }
}

void RelayServer::admitted(RelayLink* link, const road::Admission& admission) {
    if (!admission.admitted) {
        link->refuse(admission.reason);
        return;
    }
    link->takePart(admission.sessionId, admission.role);
    const RelayBehaviour& b = admission.behaviour;
    switch (b.mode) {
    case RelayBehaviour::Mode::Reject:
        link->refuse(b.text);
        return;
    case RelayBehaviour::Mode::Line:
        link->sendLine(b.text);
        link->wait(false);
        return;
    case RelayBehaviour::Mode::Silent:
        link->wait(false);
        return;
    case RelayBehaviour::Mode::Wait:
        link->wait(true);
        return;
    case RelayBehaviour::Mode::Pair:
        break;
    }
    // No reference into _waiting is held across refuse() and join(): they change it.
    const QString& id = admission.sessionId;
    if (RelayLink* earlier = takeWaiting(id, admission.role))
        earlier->refuse(QStringLiteral("replaced by a newer connection"));
    const QString other = admission.role == u"host" ? QStringLiteral("viewer") : QStringLiteral("host");
    if (RelayLink* partner = takeWaiting(id, other)) {
        RelayLink::join(partner, link);
        return;
    }
    _waiting[id][admission.role] = link;
    link->wait(true);
}

RelayLink* RelayServer::takeWaiting(const QString& sessionId, const QString& role) {
    auto session = _waiting.find(sessionId);
    if (session == _waiting.end()) return nullptr;
    RelayLink* link = session->take(role);
    if (session->isEmpty()) _waiting.erase(session);
    return link;
}

void RelayServer::gone(RelayLink* link) {
    auto session = _waiting.find(link->sessionId);
    if (session == _waiting.end()) return;
    if (session->value(link->role) == link) session->remove(link->role);
    if (session->isEmpty()) _waiting.erase(session);
}

void RelayServer::sessionEnded(const QString& sessionId) {
    for (RelayLink* link : findChildren<RelayLink*>(QString(), Qt::FindDirectChildrenOnly))
        if (link->sessionId == sessionId && link->state() == RelayLink::State::Waiting)
            link->refuse(QStringLiteral("the session is over"));
}

void RelayServer::endIdlePairs() {
    const auto now = _now();
    // Both sides are judged before either is closed, which unjoins them.
    QList<RelayLink*> idle;
    for (RelayLink* link : findChildren<RelayLink*>(QString(), Qt::FindDirectChildrenOnly))
        if (link->idle(now)) idle << link;
    for (RelayLink* link : idle)
        link->closeAfterWrite();
}

QList<RelayConnectionInfo> RelayServer::connections() const {
    QList<RelayConnectionInfo> list;
    for (const auto& record : _records)
        list << *record;
    return list;
}

} // namespace vesk::dev

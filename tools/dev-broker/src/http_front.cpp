#include "http_front.h"

#include <QHttpServerRequest>
#include <QTcpSocket>
#include <sys/socket.h>

namespace vesk::dev {

// Qt's server holds a request whole until it is complete; no client request comes near this.
constexpr qint64 kMaxRequestBytes = 32 * 1024 * 1024;

// The answers of one connection, in request order, and the size of what it sent since its last complete
// request. A child of its socket, so it dies with it.
class Connection : public QObject {
    Q_OBJECT
public:
    enum class End { Keep, Close, Reset };

    // Made before Qt's server sees the socket, so that it hears of every arrival before the server reads it.
    explicit Connection(QTcpSocket* socket) : QObject(socket), _socket(socket) {
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            _unanswered += _socket->bytesAvailable();
            if (_unanswered > kMaxRequestBytes) refuseTooLarge();
        });
    }

    // Called for each complete request, which Qt's server no longer holds once it is handed over.
    quint64 reserve() {
        _unanswered = 0;
        return _next++;
    }

    void put(quint64 slot, QByteArray bytes, End end) {
        _ready[slot] = {std::move(bytes), end};
        flush();
    }

    void setCloseAfterAnswer(quint64 slot) { _closeAfter = slot; }

private:
    void refuseTooLarge();

    struct Output {
        QByteArray bytes;
        End end;
    };

    void flush() {
        while (!_finished) {
            auto it = _ready.find(_head);
            if (it == _ready.end()) return;
            Output out = std::move(it->second);
            _ready.erase(it);
            _socket->write(out.bytes);
            if (out.end == End::Keep && _closeAfter && *_closeAfter == _head) out.end = End::Close;
            ++_head;
            finish(out.end);
        }
    }

    void finish(End end) {
        if (end == End::Keep) return;
        _finished = true;
        if (end == End::Close) {
            _socket->disconnectFromHost();
            return;
        }
        // Bytes of a cut answer go out before the reset.
        if (_socket->bytesToWrite() > 0) {
            connect(_socket, &QTcpSocket::bytesWritten, this, [this] {
                if (_socket->bytesToWrite() == 0) reset();
            });
            return;
        }
        reset();
    }

    // A zero linger makes the close a reset.
    void reset() {
        linger l{1, 0};
        ::setsockopt(int(_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        _socket->abort();
    }

    QTcpSocket* _socket;
    quint64 _next = 0;
    quint64 _head = 0;
    qint64 _unanswered = 0;
    std::optional<quint64> _closeAfter;
    std::map<quint64, Output> _ready;
    bool _finished = false;
};

namespace {

// Line breaks in a scripted text would end the head early.
QByteArray oneLine(QByteArray text) {
    return text.replace('\r', ' ').replace('\n', ' ');
}

QByteArray head(const Answer& answer) {
    const QByteArray reason = oneLine(answer.reason.isEmpty() ? reasonPhrase(answer.status) : answer.reason);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason + "\r\n";
    if (!answer.contentType.isEmpty()) out += "Content-Type: " + oneLine(answer.contentType) + "\r\n";
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
    return out;
}

// These statuses never carry a body, and a client would read one as the start of the next answer.
bool bodiless(int status) {
    return status == 204 || status == 304 || (status >= 100 && status < 200);
}

QString methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    case QHttpServerRequest::Method::Connect:
        return QStringLiteral("CONNECT");
    case QHttpServerRequest::Method::Trace:
        return QStringLiteral("TRACE");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

} // namespace

void Connection::refuseTooLarge() {
    // Nothing more of it is read; Qt's server lets the connection go once it is closed.
    disconnect(_socket, &QTcpSocket::readyRead, nullptr, nullptr);
    _finished = true;
    const Answer refusal = errorAnswer(413, "too_large", "a request may hold at most 32 MB");
    _socket->write(head(refusal) + refusal.body);
    _socket->disconnectFromHost();
}

// Watches every connection from its first byte.
class GuardedServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        new Connection(socket);
        addPendingConnection(socket);
    }
};

Reply::Reply(Connection* connection, quint64 slot) : _connection(connection), _slot(slot) {}

void Reply::send(const Answer& answer) {
    if (!_connection) return;
    if (bodiless(answer.status)) {
        Answer empty = answer;
        empty.body.clear();
        _connection->put(_slot, head(empty), Connection::End::Keep);
        return;
    }
    QByteArray out = head(answer);
    if (answer.cutAfter && *answer.cutAfter < answer.body.size()) {
        // A reset, not a close: Qt's client takes a close in the middle of a body for its end.
        out += answer.body.left(qMax<qint64>(0, *answer.cutAfter));
        _connection->put(_slot, out, Connection::End::Reset);
        return;
    }
    _connection->put(_slot, out + answer.body, Connection::End::Keep);
}

void Reply::close() {
    if (_connection) _connection->put(_slot, {}, Connection::End::Close);
}

void Reply::reset() {
    if (_connection) _connection->put(_slot, {}, Connection::End::Reset);
}

QObject* Reply::context() const {
    return _connection.data();
}

HttpFront::HttpFront(Handler handler, QObject* parent)
    : QAbstractHttpServer(parent), _handler(std::move(handler)) {}

bool HttpFront::listen(const QHostAddress& address, quint16 port) {
    close();
    auto* server = new GuardedServer(this);
    if (!server->listen(address, port)) {
        _error = server->errorString();
        delete server;
        return false;
    }
    bind(server);
    _server = server;
    _error.clear();
    return true;
}

void HttpFront::close() {
    if (!_server) return;
    // The connections are children of the server and go with it.
    delete _server.data();
}

QHostAddress HttpFront::address() const {
    return _server ? _server->serverAddress() : QHostAddress();
}

quint16 HttpFront::port() const {
    return _server ? _server->serverPort() : 0;
}

bool HttpFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    auto* connection = socket->findChild<Connection*>(QString(), Qt::FindDirectChildrenOnly);
    if (!connection) connection = new Connection(socket);
    const quint64 slot = connection->reserve();

    JournalEntry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.method = methodName(request.method());
    entry.path = request.url().path(QUrl::FullyEncoded);
    entry.query = request.url().query(QUrl::FullyEncoded);
    entry.headers = request.headers();
    entry.body = request.body();
    entry.peerAddress = request.remoteAddress().toString();
    if (entry.header("connection").compare("close", Qt::CaseInsensitive) == 0)
        connection->setCloseAfterAnswer(slot);

    _handler(entry, Reply(connection, slot));
    return true;
}

void HttpFront::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

} // namespace vesk::dev

#include "http_front.moc"

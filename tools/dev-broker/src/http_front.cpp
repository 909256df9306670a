#include "http_front.h"

#include "http_request.h"
#include "sockets.h"

#include <QTcpSocket>
#include <QUrl>

namespace vesk::dev {

// One client connection: it reads requests as they complete and hands each to the handler with its answer
// slot, and sends the answers in request order. A child of its socket, so it dies with it.
class Connection : public QObject {
    Q_OBJECT
public:
    enum class End { Keep, Close, Reset };

    Connection(QTcpSocket* socket, const HttpFront::Handler& handler)
        : QObject(socket), _socket(socket), _handler(handler) {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::read);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void put(quint64 slot, QByteArray bytes, End end) {
        _ready[slot] = {std::move(bytes), end};
        flush();
    }

private:
    void read();
    void take(HttpRequest request);
    void refuse(const HttpRefusal& refusal);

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

    void reset() {
        sockets::resetOnClose(_socket->socketDescriptor());
        _socket->abort();
    }

    QTcpSocket* _socket;
    const HttpFront::Handler& _handler;
    RequestReader _reader;
    quint64 _next = 0;
    quint64 _head = 0;
    std::optional<quint64> _closeAfter; // the last request the connection takes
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

} // namespace

void Connection::read() {
    const QByteArray bytes = _socket->readAll();
    // Once the last request is taken, whatever follows is not read as one.
    if (_closeAfter) return;
    _reader.append(bytes);
    while (!_closeAfter && !_finished) {
        auto next = _reader.next();
        if (auto* request = std::get_if<HttpRequest>(&next)) {
            take(std::move(*request));
        } else if (auto* refusal = std::get_if<HttpRefusal>(&next)) {
            refuse(*refusal);
        } else {
            return;
        }
    }
}

void Connection::take(HttpRequest request) {
    const quint64 slot = _next++;
    const QUrl url = QUrl::fromEncoded(request.target);
    JournalEntry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.method = QString::fromLatin1(request.method);
    entry.path = url.path(QUrl::FullyEncoded);
    entry.query = url.query(QUrl::FullyEncoded);
    entry.headers = std::move(request.headers);
    entry.body = std::move(request.body);
    entry.peerAddress = _socket->peerAddress().toString();
    if (request.closeAfter) _closeAfter = slot;
    _handler(entry, Reply(this, slot));
}

// Answered after the requests before it, and the connection closes: its stream cannot be read further.
void Connection::refuse(const HttpRefusal& refusal) {
    const quint64 slot = _next++;
    _closeAfter = slot;
    Reply(this, slot).send(errorAnswer(refusal.status, refusal.code, refusal.message));
}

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
        // A close, not a reset: a reset right behind the bytes can overtake them, and under wine the
        // client then now and then hears of neither. The head's length tells a cut body from a whole one.
        out += answer.body.left(qMax<qint64>(0, *answer.cutAfter));
        _connection->put(_slot, out, Connection::End::Close);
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

HttpFront::HttpFront(Handler handler, QObject* parent) : QObject(parent), _handler(std::move(handler)) {}

bool HttpFront::listen(const QHostAddress& address, quint16 port) {
    close();
    auto* server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        _error = server->errorString();
        delete server;
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, &HttpFront::accept);
    _server = server;
    _error.clear();
    return true;
}

void HttpFront::accept() {
    while (_server && _server->hasPendingConnections())
        new Connection(_server->nextPendingConnection(), _handler);
}

void HttpFront::close() {
    if (!_server) return;
    // The connections' sockets are children of the server and go with it.
    delete _server.data();
}

QHostAddress HttpFront::address() const {
    return _server ? _server->serverAddress() : QHostAddress();
}

quint16 HttpFront::port() const {
    return _server ? _server->serverPort() : 0;
}

} // namespace vesk::dev

#include "http_front.moc"

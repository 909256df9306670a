// The HTTP side of the broker: a TCP server whose connections read requests with RequestReader and
// write answers by hand, since scripted answers need reason phrases, delays, cut bodies and closes.
// Lives on the thread that creates it.
#pragma once

#include "answer.h"
#include "dev_broker.h"

#include <QPointer>
#include <QTcpServer>
#include <functional>
#include <map>

namespace vesk::dev {

class Connection;

// The answer slot of one request. Answers leave a connection in the order its requests came, so a delayed
// answer holds back only the later requests of its own connection. A slot whose connection went away
// ignores what it is given.
class Reply {
public:
    Reply(Connection* connection, quint64 slot);
    void send(const Answer& answer);
    void close(); // without answering
    void reset(); // TCP reset without answering
    // An object that dies with the connection, for timers that answer later; null when it is gone.
    QObject* context() const;

private:
    QPointer<Connection> _connection;
    quint64 _slot;
};

class HttpFront : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const JournalEntry&, Reply)>;

    explicit HttpFront(Handler handler, QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    void close();
    QString errorString() const { return _error; }
    QHostAddress address() const;
    quint16 port() const;

private:
    void accept();

    Handler _handler;
    QPointer<QTcpServer> _server;
    QString _error;
};

} // namespace vesk::dev

// The relay: a TCP server that pairs the host and the viewer of a session by the pairing lines and then
// joins their two connections byte for byte. Lives on the thread that creates it, beside the API.
#pragma once

#include "session_road.h"

#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <deque>
#include <functional>
#include <memory>

namespace vesk::dev {

class RelayLink;

class RelayServer : public QObject {
    Q_OBJECT
public:
    using Admit = std::function<road::Admission(const QString& firstLine)>;

    explicit RelayServer(Admit admit, QObject* parent = nullptr);
    ~RelayServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    void close(); // stops listening and drops every connection
    bool isListening() const { return _server.isListening(); }
    QString errorString() const { return _server.errorString(); }
    QHostAddress address() const { return _server.serverAddress(); }
    quint16 port() const { return _server.isListening() ? _server.serverPort() : 0; }

    void setTimings(const RelayTimings& timings) { _timings = timings; }
    const RelayTimings& timings() const { return _timings; }

    // Sides of that session still waiting for a partner are turned away.
    void sessionEnded(const QString& sessionId);
    QList<RelayConnectionInfo> connections() const;

private:
    friend class RelayLink;
    void onConnection();
    void admitted(RelayLink* link, const road::Admission& admission);
    void gone(RelayLink* link);
    RelayLink* takeWaiting(const QString& sessionId, const QString& role); // null when none waits

    Admit _admit;
    QTcpServer _server;
    RelayTimings _timings;
    // The side of each session that waits for its partner, by session id and role.
    QHash<QString, QHash<QString, QPointer<RelayLink>>> _waiting;
    std::deque<std::shared_ptr<RelayConnectionInfo>> _records;
};

} // namespace vesk::dev

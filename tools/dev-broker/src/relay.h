// The relay: a TCP server that pairs the host and the viewer of a session by the pairing lines and then
// joins their two connections byte for byte, until either side closes or the pair carries nothing for the
// idle limit. Lives on the thread that creates it, beside the API; reads time from the session clock it is
// given.
#pragma once

#include "session_road.h"

#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace vesk::dev {

class RelayLink;

class RelayServer : public QObject {
    Q_OBJECT
public:
    using Admit = std::function<road::Admission(const QString& firstLine)>;
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    RelayServer(Admit admit, Now now, QObject* parent = nullptr);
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
    // Ends every joined pair that carried no byte either way for its idle limit. Runs every few seconds,
    // and whenever the session clock is moved on.
    void endIdlePairs();

private:
    friend class RelayLink;
    void onConnection();
    void admitted(RelayLink* link, const road::Admission& admission);
    void gone(RelayLink* link);
    RelayLink* takeWaiting(const QString& sessionId, const QString& role); // null when none waits

    Admit _admit;
    Now _now;
    QTcpServer _server;
    QTimer _idleLook;
    RelayTimings _timings;
    // The side of each session that waits for its partner, by session id and role.
    QHash<QString, QHash<QString, QPointer<RelayLink>>> _waiting;
    std::deque<std::shared_ptr<RelayConnectionInfo>> _records;
};

} // namespace vesk::dev

// Two enrolled machines that take a session through the broker, and a raw TCP peer for the relay.
#pragma once

#include "http_client.h"

#include <QTcpSocket>
#include <optional>

namespace vesk::dev::test {

struct Machine {
    QString uuid;
    QString address;
    QString token;
};

class SessionTest : public BrokerTest {
protected:
    void SetUp() override;

    Machine machine(int n); // enrolled over HTTP in open mode
    HttpResult post(const Machine& m, const QString& path, const Json& body) {
        return http.call(path, body, m.token);
    }
    HttpResult get(const Machine& m, const QString& path);

    // The viewer asks for the host's screen; the session id.
    QString request();
    // Requested, accepted and the host's candidates reported: the viewer's poll now says "accepted".
    QString accepted();
    Json candidatesOf(const Machine& m, const QString& id, const QString& role, const Json& list);
    QString status(const QString& id) { return broker.session(id)->status; }

    Machine host;
    Machine viewer;
};

// The candidates a client reports: lan ones at priority 10, a public-tcp one at 40.
Json lan(const QString& address, int port);
Json publicTcp(const QString& address, int port);

// A relay client: writes lines and raw bytes, reads lines with a deadline on the event loop.
class RelayPeer {
public:
    bool connectTo(quint16 port);
    void send(const QByteArray& bytes);
    void sendLine(const QByteArray& line) { send(line + "\r\n"); }
    // The next line without its CR LF; std::nullopt when none came within the time or the connection ended.
    std::optional<QByteArray> readLine(int ms = 3000);
    // Exactly n bytes (fewer when the time runs out or the connection ends).
    QByteArray readBytes(qint64 n, int ms = 5000);
    // True once the relay has closed the connection (within the time).
    bool waitClosed(int ms = 3000);
    QTcpSocket socket;
};

// Spins the event loop until done() or the time runs out; done() at the end.
bool spinUntil(const std::function<bool()>& done, int ms = 3000);
inline void spinFor(int ms) {
    spinUntil([] { return false; }, ms);
}

} // namespace vesk::dev::test

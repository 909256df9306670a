// A TCP forwarder on loopback, to stand for the network between a session's two ends: the near end (the
// one that connects to it, the viewer in these tests) and the far end (the port it connects on to: a
// host's listener or the relay). It forwards both ways and can slow a direction to a rate given in explicit
// steps (never wall time), holds at most a bounded buffer per direction so that back-pressure reaches the
// sender (it stops reading when full, and its own sockets keep small kernel buffers), can go silent both
// ways while both sockets stay open, and can cut either side while keeping the other one open.
//
// Each connection it accepts gets its own connection to the far end; every call applies to all of them.
// Runs on the test's event loop.
#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::test {

class Forwarder {
public:
    enum Direction { toFar, toNear };
    enum Side { nearSide, farSide };

    // bufferBytes: what each direction holds between reading and writing, at most.
    explicit Forwarder(qint64 bufferBytes = 64 * 1024);
    ~Forwarder();
    quint16 port() const { return _server.serverPort(); }
    // Where accepted connections go on to; those accepted before it is set wait for it.
    void setTarget(quint16 port);

    // From now on bytes in that direction pass only as step() grants them: bytesPerSecond of step time.
    void limit(Direction direction, qint64 bytesPerSecond);
    void step(std::chrono::milliseconds elapsed);
    // Forwards and reads nothing more either way; both sockets stay open.
    void goSilent();
    // Aborts the connections on that side; the other side's stay open and get nothing more.
    void cut(Side side);

    // Bytes delivered in that direction, and bytes it may still pass before the next step, over all
    // connections.
    qint64 passed(Direction direction) const;
    qint64 allowance(Direction direction) const;
    int connections() const { return int(_pairs.size()); }

private:
    struct Pipe {
        QTcpSocket* from = nullptr;
        QTcpSocket* to = nullptr;
        QByteArray held;
        std::optional<qint64> allowance; // none: unlimited
        qint64 passed = 0;
        bool fromEnded = false;
    };
    struct Pair {
        std::unique_ptr<QTcpSocket> near;
        std::unique_ptr<QTcpSocket> far;
        Pipe pipes[2];
        bool cut = false;
    };
    void accepted();
    void connectFar(Pair& pair);
    void pump(Pair& pair);
    void pump(Pair& pair, Pipe& pipe);

    QTcpServer _server;
    const qint64 _bufferBytes;
    std::optional<quint16> _target;
    std::optional<qint64> _rates[2];
    bool _silent = false;
    std::vector<std::unique_ptr<Pair>> _pairs;
};

} // namespace vesk::test

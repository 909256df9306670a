/*
 * Moves bytes between each accepted loopback connection and its own connection to the target port,
 * with one Pipe per direction in each Pair. Every socket signal it connects ends in pump, which
 * reads into the pipe's held bytes while under the buffer bound and writes while the destination's
 * backlog and the pipe's allowance leave room. Only step adds allowance, and the silent and cut
 * flags make pump do nothing, so unread bytes stay in the kernel.
 */
#include "forwarder.h"

#include <algorithm>

namespace vesk::test {

namespace {

// Kept small so that a sender the forwarder holds back feels it at once.
constexpr int kKernelBuffer = 16 * 1024;
// What the forwarder leaves in a socket's own write buffer before it waits for it to go out.
constexpr qint64 kWriteBacklog = 16 * 1024;

// A Qt read buffer of this size stops the socket reading once 16 KiB wait unread, and kernel
// buffers of the same size keep little in flight beyond what the pipe itself holds.
void keepSmall(QTcpSocket& socket) {
    socket.setReadBufferSize(kKernelBuffer);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kKernelBuffer);
    socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kKernelBuffer);
}

} // namespace

Forwarder::Forwarder(qint64 bufferBytes) : _bufferBytes(bufferBytes) {
    _server.listen(QHostAddress::LocalHost);
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] { accepted(); });
}

Forwarder::~Forwarder() {
    // Nothing may call back into a pair while its sockets go.
    for (const auto& pair : _pairs)
        for (QTcpSocket* socket : {pair->near.get(), pair->far.get()})
            if (socket) {
                // disconnect() drops every connection to the lambdas, which hold raw Pair
                // pointers, before abort can emit disconnected.
                socket->disconnect();
                socket->abort();
            }
}

void Forwarder::setTarget(quint16 port) {
    _target = port;
    for (const auto& pair : _pairs)
        if (!pair->far) connectFar(*pair);
}

void Forwarder::accepted() {
    while (QTcpSocket* next = _server.nextPendingConnection()) {
        // Taken out of the server's parenting so that the Pair's unique_ptr is its only owner.
        next->setParent(nullptr);
        auto pair = std::make_unique<Pair>();
        pair->near.reset(next);
        keepSmall(*next);
        // A direction already limited starts this pair at zero allowance, so nothing passes before
        // the next step; an empty allowance means unlimited.
        for (const Direction d : {toFar, toNear})
            if (_rates[d]) pair->pipes[d].allowance = 0;
        Pair* p = pair.get();
        Pipe& up = p->pipes[toFar];
        up.from = next;
        QObject::connect(next, &QIODevice::readyRead, next, [this, p] { pump(*p, p->pipes[toFar]); });
        // Room freed in the near socket's write buffer lets the pipe toward it write on.
        QObject::connect(next, &QIODevice::bytesWritten, next, [this, p] { pump(*p, p->pipes[toNear]); });
        QObject::connect(next, &QAbstractSocket::disconnected, next, [this, p] {
            p->pipes[toFar].fromEnded = true;
            pump(*p, p->pipes[toFar]);
        });
        _pairs.push_back(std::move(pair));
        if (_target) connectFar(*p);
    }
}

void Forwarder::connectFar(Pair& pair) {
    pair.far = std::make_unique<QTcpSocket>();
    QTcpSocket* far = pair.far.get();
    Pair* p = &pair;
    pair.pipes[toFar].to = far;
    pair.pipes[toNear].from = far;
    pair.pipes[toNear].to = pair.near.get();
    // The small buffers are set once connected, then both pipes are pumped, since the near side
    // may have sent while the far one was still connecting.
    QObject::connect(far, &QAbstractSocket::connected, far, [this, p, far] {
        keepSmall(*far);
        pump(*p);
    });
    QObject::connect(far, &QIODevice::readyRead, far, [this, p] { pump(*p, p->pipes[toNear]); });
    QObject::connect(far, &QIODevice::bytesWritten, far, [this, p] { pump(*p, p->pipes[toFar]); });
    QObject::connect(far, &QAbstractSocket::disconnected, far, [this, p] {
        p->pipes[toNear].fromEnded = true;
        pump(*p, p->pipes[toNear]);
    });
    far->connectToHost(QHostAddress::LocalHost, *_target);
}

// Pipes that already have an allowance keep it; unlimited ones start at zero.
void Forwarder::limit(Direction direction, qint64 bytesPerSecond) {
    _rates[direction] = bytesPerSecond;
    for (const auto& pair : _pairs)
        if (!pair->pipes[direction].allowance) pair->pipes[direction].allowance = 0;
}

// Grants rate times elapsed milliseconds over 1000, rounded down: at 1000 bytes per second a 250
// ms step adds 250 bytes to each pair's pipe in that direction.
void Forwarder::step(std::chrono::milliseconds elapsed) {
    for (const auto& pair : _pairs) {
        for (const Direction d : {toFar, toNear})
            if (_rates[d]) *pair->pipes[d].allowance += *_rates[d] * elapsed.count() / 1000;
        pump(*pair);
    }
}

void Forwarder::goSilent() {
    _silent = true;
}

void Forwarder::cut(Side side) {
    for (const auto& pair : _pairs) {
        pair->cut = true;
        if (QTcpSocket* socket = side == nearSide ? pair->near.get() : pair->far.get()) socket->abort();
    }
}

qint64 Forwarder::passed(Direction direction) const {
    qint64 total = 0;
    for (const auto& pair : _pairs)
        total += pair->pipes[direction].passed;
    return total;
}

// Unlimited pipes add nothing to the sum.
qint64 Forwarder::allowance(Direction direction) const {
    qint64 total = 0;
    for (const auto& pair : _pairs)
        total += pair->pipes[direction].allowance.value_or(0);
    return total;
}

void Forwarder::pump(Pair& pair) {
    pump(pair, pair.pipes[toFar]);
    pump(pair, pair.pipes[toNear]);
}

void Forwarder::pump(Pair& pair, Pipe& pipe) {
    if (_silent || pair.cut || !pipe.from || !pipe.to) return;
    // Fixed for the whole pass: while the destination still connects, bytes are read up to the
    // bound but none are written.
    const bool canWrite = pipe.to->state() == QAbstractSocket::ConnectedState;
    while (true) {
        if (const qint64 room = _bufferBytes - pipe.held.size(); room > 0 && pipe.from->bytesAvailable() > 0)
            pipe.held += pipe.from->read(room);
        // Writes only what keeps the destination's own buffer under 16 KiB: with 40 KiB held and
        // 10 KiB already queued, 6 KiB go this round.
        qint64 n = canWrite ? std::min<qint64>(pipe.held.size(), kWriteBacklog - pipe.to->bytesToWrite()) : 0;
        if (pipe.allowance) n = std::min(n, *pipe.allowance);
        // Stops once the pipe is empty, the backlog is full or the allowance is spent; a full held
        // buffer then stops reading, which is what pushes back on the sender.
        if (n <= 0) break;
        pipe.to->write(pipe.held.left(n));
        pipe.held.remove(0, n);
        pipe.passed += n;
        if (pipe.allowance) *pipe.allowance -= n;
    }
    // A side's orderly end goes on to the other once everything it sent has.
    if (canWrite && pipe.fromEnded && pipe.held.isEmpty() && pipe.from->bytesAvailable() == 0)
        pipe.to->disconnectFromHost();
}

} // namespace vesk::test

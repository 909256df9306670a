#include "session/peer_watch.h"

namespace vesk {

namespace {

constexpr qint64 kBacklog = 64 * 1024;

} // namespace

PeerWatch::PeerWatch(QAbstractSocket& socket, const Clock& clock, std::chrono::milliseconds interval,
                     std::function<void()> check)
    : _clock(clock), _socket(&socket), _check(std::move(check)), _lastHeard(clock.now()),
      _lastSent(_lastHeard) {
    detail::boundKernelBacklog(socket.socketDescriptor());
    QObject::connect(&socket, &QIODevice::readyRead, &_timer, [this] { _lastHeard = _clock.now(); });
    QObject::connect(&socket, &QIODevice::bytesWritten, &_timer, [this](qint64 bytes) { written(bytes); });
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { look(); });
    _timer.start(interval);
}

// Qt writes what the kernel takes and keeps the rest, so a write after one that left bytes behind is room
// that the far end made by taking data.
void PeerWatch::written(qint64 bytes) {
    _handed += bytes;
    _lastSent = _clock.now();
    if (_backlog) _lastHeard = _lastSent;
    _backlog = _socket && _socket->bytesToWrite() > 0;
}

// Only a backlog counts: a small message that a relay or the far end's kernel acknowledges (perhaps after a
// delay, which a look may fall into) says nothing of the peer, while the tail of a large update that
// waited in the kernel and leaves it is the peer taking data.
void PeerWatch::look() {
    if (const qint64 held = _socket ? detail::unacknowledgedBytes(_socket->socketDescriptor()) : -1;
        held >= 0) {
        const qint64 acked = _handed - held;
        if (_heldAtLook >= kBacklog && acked > _ackedAtLook) _lastHeard = _clock.now();
        _heldAtLook = held;
        _ackedAtLook = acked;
    }
    _check();
}

} // namespace vesk

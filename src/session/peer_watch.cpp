#include "session/peer_watch.h"

namespace vesk {

PeerWatch::PeerWatch(QAbstractSocket& socket, const Clock& clock, std::chrono::milliseconds interval,
                     std::function<void()> check)
    : _clock(clock), _lastHeard(clock.now()), _lastSent(_lastHeard) {
    QObject::connect(&socket, &QIODevice::readyRead, &_timer, [this] { _lastHeard = _clock.now(); });
    QObject::connect(&socket, &QIODevice::bytesWritten, &_timer, [this, s = &socket] { written(*s); });
    QObject::connect(&_timer, &QTimer::timeout, &_timer, std::move(check));
    _timer.start(interval);
}

// Qt writes what the kernel takes and keeps the rest, so a write after one that left bytes behind is room
// that the far end made by taking data.
void PeerWatch::written(QAbstractSocket& socket) {
    _lastSent = _clock.now();
    if (_backlog) _lastHeard = _lastSent;
    _backlog = socket.bytesToWrite() > 0;
}

} // namespace vesk

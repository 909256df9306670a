#include "session/peer_watch.h"

namespace vesk {

PeerWatch::PeerWatch(QAbstractSocket& socket, const Clock& clock, std::chrono::milliseconds interval,
                     std::function<void()> check)
    : _clock(clock), _check(std::move(check)), _lastHeard(clock.now()), _lastSent(_lastHeard) {
    QObject::connect(&socket, &QIODevice::readyRead, &_timer, [this] { _lastHeard = _clock.now(); });
    QObject::connect(&socket, &QIODevice::bytesWritten, &_timer, [this] { _lastSent = _clock.now(); });
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { _check(); });
    _timer.start(interval);
}

} // namespace vesk

/*
 * Keeps two timestamps fed by the socket's readyRead and bytesWritten signals and runs a check on
 * a QTimer; the Liveness constructor makes that check apply.
 */
#include "session/peer_watch.h"

#include "session/socket_unread.h"

namespace vesk {

PeerWatch::PeerWatch(QAbstractSocket& socket, const Clock& clock, std::chrono::milliseconds interval,
                     std::function<void()> check)
    : _clock(clock), _socket(&socket), _check(std::move(check)), _lastHeard(clock.now()),
      _lastSent(_lastHeard) {
    QObject::connect(&socket, &QIODevice::readyRead, &_timer, [this] { _lastHeard = _clock.now(); });
    QObject::connect(&socket, &QIODevice::bytesWritten, &_timer, [this] { _lastSent = _clock.now(); });
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { _check(); });
    _timer.start(interval);
}

PeerWatch::PeerWatch(QAbstractSocket& socket, const Clock& clock, Liveness rule, std::function<void()> speak,
                     std::function<void()> gone)
    : PeerWatch(socket, clock, rule.look, {}) {
    _check = [this, rule, speak = std::move(speak), gone = std::move(gone)] { apply(rule, speak, gone); };
}

void PeerWatch::apply(const Liveness& rule, const std::function<void()>& speak,
                      const std::function<void()>& gone) {
    if (_gone) return;
    if (silence() >= rule.peerLongestSilence) {
        // A silent peer is not declared gone while its bytes wait unread; its silence restarts
        // from now instead, granting another full longest silence.
        if (!peerBytesWaiting()) {
            _gone = true;
            _timer.stop();
            gone();
            return;
        }
        _lastHeard = _clock.now();
    }
    // Speaks one look early: with a look of 5 s and an own longest quiet of 15 s, it speaks once
    // quiet reaches 10 s.
    if (quiet() + rule.look >= rule.ownLongestQuiet) speak();
}

bool PeerWatch::peerBytesWaiting() const {
    return _socket && !unreadBytes(*_socket, 1).isEmpty();
}

} // namespace vesk

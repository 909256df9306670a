// Watches one peer connection for signs of life while a session's protocol runs, so that the session can
// end once the peer has gone: a peer whose machine lost its network or power never closes the connection,
// and over the relay nobody else says so. A sign of life is any byte from the peer, and any byte the socket
// hands on to the kernel after the kernel's send buffer had filled: the far end is taking what this side
// sends, however slowly. It also notes when this side last handed bytes on at all.
//
// The session owns it beside the connection it watches; it lets go of the socket on its own when the
// socket goes first. check runs on the application's event loop every interval while the watch lives; it
// must not destroy the watch.
#pragma once

#include "async/clock.h"

#include <QAbstractSocket>
#include <QTimer>
#include <chrono>
#include <functional>

namespace vesk {

class PeerWatch {
public:
    PeerWatch(QAbstractSocket& socket, const Clock& clock, std::chrono::milliseconds interval,
              std::function<void()> check);
    PeerWatch(const PeerWatch&) = delete;
    PeerWatch& operator=(const PeerWatch&) = delete;

    // Since the last sign of life, or since the watch began.
    Clock::Instant::duration silence() const { return _clock.now() - _lastHeard; }
    // Since this side last handed bytes to the kernel, or since the watch began.
    Clock::Instant::duration quiet() const { return _clock.now() - _lastSent; }

private:
    void written(QAbstractSocket& socket);

    const Clock& _clock;
    QTimer _timer; // also the context of the socket's connections, which end with it
    Clock::Instant _lastHeard;
    Clock::Instant _lastSent;
    bool _backlog = false; // the socket kept bytes back after its last write: the kernel's buffer was full
};

} // namespace vesk

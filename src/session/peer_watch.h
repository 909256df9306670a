// Watches one peer connection for signs of life while a session's protocol runs, so that the session can
// end once the peer has gone: a peer whose machine lost its network or power never closes the connection,
// and over the relay nobody else says so. A sign of life is any byte from the peer, and the far end taking
// what this side sends, however slowly: a byte the socket hands on to the kernel after the kernel's send
// buffer had filled, or, where the system tells, a byte the kernel held at the last look that the far end
// has acknowledged since (the kernel can hold megabytes, the whole tail of a large update). It also notes
// when this side last handed bytes on at all.
//
// The session owns it beside the connection it watches; it lets go of the socket on its own when the
// socket goes first. check runs on the application's event loop every interval while the watch lives; it
// must not destroy the watch.
#pragma once

#include "async/clock.h"

#include <QAbstractSocket>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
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
    void written(qint64 bytes);
    void look();

    const Clock& _clock;
    QPointer<QAbstractSocket> _socket;
    std::function<void()> _check;
    QTimer _timer; // also the context of the socket's connections, which end with it
    Clock::Instant _lastHeard;
    Clock::Instant _lastSent;
    bool _backlog = false; // the socket kept bytes back after its last write: the kernel's buffer was full
    qint64 _handed = 0;    // bytes handed to the kernel
    qint64 _heldAtLook = 0;
    qint64 _ackedAtLook = 0;
};

namespace detail {
// The platform's half: bytes the kernel holds for the connection that the far end has not acknowledged
// (sent or not yet sent), or -1 where the system does not tell.
qint64 unacknowledgedBytes(std::intptr_t descriptor);
// Where the kernel's holding is not asked for, caps it, so that the rest of a large update waits in the
// socket's own backlog, where the watch sees the far end take it.
void boundKernelBacklog(std::intptr_t descriptor);
} // namespace detail

} // namespace vesk

// Watches one peer connection for signs of life while a session's protocol runs, so that the session can
// end once the peer has gone: a peer whose machine lost its network or power never closes the connection,
// and over the relay nobody else says so. A sign of life is a byte from the peer, and nothing else: what
// the kernel, a relay or the peer's kernel do with what this side sends tells nothing of the peer's
// program (a relay takes megabytes at once, and a kernel acknowledges for a program that hangs), so each
// side of a session speaks at least every so often while the protocol runs. It also notes when this side
// last handed bytes on, so that the session knows when it must speak.
//
// The session owns it beside the connection it watches; it lets go of the socket on its own when the
// socket goes first. Its callbacks run on the application's event loop at its looks while the watch lives;
// they must not destroy the watch.
#pragma once

#include "async/clock.h"
#include "session/session_intervals.h"

#include <QAbstractSocket>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

namespace vesk {

class PeerWatch {
public:
    // check runs at every look, each interval.
    PeerWatch(QAbstractSocket& socket, const Clock& clock, std::chrono::milliseconds interval,
              std::function<void()> check);
    // Applies the rule at every look: gone runs once the peer has been silent for its longest silence with
    // none of its bytes waiting unread, and the watch then looks no more; otherwise speak runs when the
    // next look would find this side quiet for longer than its own longest quiet.
    PeerWatch(QAbstractSocket& socket, const Clock& clock, Liveness rule, std::function<void()> speak,
              std::function<void()> gone);
    PeerWatch(const PeerWatch&) = delete;
    PeerWatch& operator=(const PeerWatch&) = delete;

    // Since the last byte from the peer, or since the watch began.
    Clock::Instant::duration silence() const { return _clock.now() - _lastHeard; }
    // Since this side last handed bytes to the kernel, or since the watch began.
    Clock::Instant::duration quiet() const { return _clock.now() - _lastSent; }

private:
    void apply(const Liveness& rule, const std::function<void()>& speak, const std::function<void()>& gone);
    // Bytes from the peer wait in the socket or the system, not yet announced: a loop that stalled has not
    // heard them yet.
    bool peerBytesWaiting() const;

    const Clock& _clock;
    QPointer<QAbstractSocket> _socket;
    std::function<void()> _check;
    QTimer _timer; // also the context of the socket's connections, which end with it
    Clock::Instant _lastHeard;
    Clock::Instant _lastSent;
    bool _gone = false;
};

} // namespace vesk

// The two socket calls Qt has no word for, written once for each platform.
#pragma once

#include <QtGlobal>

namespace vesk::dev::sockets {

// Makes the next close of that socket a reset (a zero linger), so the peer sees a cut, not an end.
void resetOnClose(qintptr descriptor);

// A TCP socket bound to a free loopback port that never listens, so that every connection to it is refused
// at once. Holds the port until it is destroyed.
class RefusingPort {
public:
    RefusingPort() = default;
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort();
    quint16 port(); // bound at the first call; 0 when no socket could be bound

private:
    qintptr _socket = -1;
    quint16 _port = 0;
};

} // namespace vesk::dev::sockets

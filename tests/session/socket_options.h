// The keep-alive options of a socket as the system reports them, read back with the platform's own calls.
#pragma once

#include <QtGlobal>

namespace vesk::test {

struct KeepAliveOptions {
    bool on = false;
    int idleSeconds = -1; // silence before the first probe; -1 when it cannot be read
};

KeepAliveOptions keepAliveOf(qintptr descriptor);

// Why this system takes only part of the session timing, or null when it takes it all. Wine 8 sets the
// idle time and the interval (SIO_KEEPALIVE_VALS) but refuses the probe count (TCP_KEEPCNT) and the
// time-out for unacknowledged data (TCP_MAXRT), and cannot read the idle time back (TCP_KEEPALIVE).
const char* partialKeepAlive();

} // namespace vesk::test

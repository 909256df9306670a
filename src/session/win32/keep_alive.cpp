// Keep-alive through SIO_KEEPALIVE_VALS (idle and interval in milliseconds), the probe count where the
// system takes it, and TCP_MAXRT for data that stays unacknowledged.
#include "session/keep_alive.h"

// winsock2.h comes first: the other two build on its types.
// clang-format off
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
// clang-format on

#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif

namespace vesk::detail {

bool tuneKeepAlive(std::intptr_t descriptor, const KeepAliveTiming& timing) {
    const SOCKET s = SOCKET(descriptor);
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = ULONG(std::chrono::milliseconds(timing.idle).count());
    values.keepaliveinterval = ULONG(std::chrono::milliseconds(timing.interval).count());
    DWORD returned = 0;
    bool ok = ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                         nullptr) == 0;
    // Windows 10 1703 and later take the count; before that it is fixed at 10 probes.
    DWORD probes = DWORD(timing.probes);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
    DWORD seconds = DWORD(timing.unacknowledged.count());
    ok = ::setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&seconds), sizeof seconds) ==
             0 &&
         ok;
    return ok;
}

} // namespace vesk::detail

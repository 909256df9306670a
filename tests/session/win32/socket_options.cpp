/*
 * Reads back a socket's keep-alive settings from its descriptor, and reports whether the platform
 * honours only part of them. keepAliveOf gives the switch and the idle time, and partialKeepAlive
 * gives a reason text under wine or null elsewhere.
 */
#include "../socket_options.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#ifndef TCP_KEEPALIVE
#define TCP_KEEPALIVE 3
#endif

namespace vesk::test {

KeepAliveOptions keepAliveOf(qintptr descriptor) {
    const SOCKET s = SOCKET(descriptor);
    DWORD on = 0, idle = 0;
    int size = sizeof on;
    getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), &size);
    size = sizeof idle;
    // A failed read of the idle time gives -1, while a failed read of the switch leaves it off.
    const bool read = getsockopt(s, IPPROTO_TCP, TCP_KEEPALIVE, reinterpret_cast<char*>(&idle), &size) == 0;
    return {on != 0, read ? int(idle) : -1};
}

const char* partialKeepAlive() {
    // wine is recognised by ntdll exporting wine_get_version; where that lookup fails, null is
    // returned.
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return nullptr;
    return "wine takes the idle time and the interval but neither the probe count (TCP_KEEPCNT) nor the "
           "time-out for unacknowledged data (TCP_MAXRT), and cannot read the idle time back";
}

} // namespace vesk::test

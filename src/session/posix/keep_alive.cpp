// Keep-alive and the time-out for unacknowledged data, set on the socket with setsockopt.
#include "session/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace vesk::detail {

namespace {

bool set(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

} // namespace

bool tuneKeepAlive(std::intptr_t descriptor, const KeepAliveTiming& timing) {
    const int fd = int(descriptor);
    // Every option is tried even after one fails: `&& ok` sits on the right so each call still
    // runs, and the result is false if any setsockopt failed.
    bool ok = set(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    ok = set(fd, IPPROTO_TCP, TCP_KEEPIDLE, int(timing.idle.count())) && ok;
    ok = set(fd, IPPROTO_TCP, TCP_KEEPINTVL, int(timing.interval.count())) && ok;
    ok = set(fd, IPPROTO_TCP, TCP_KEEPCNT, timing.probes) && ok;
#ifdef TCP_USER_TIMEOUT
    // TCP_USER_TIMEOUT takes milliseconds, so the count is multiplied by 1000: a count of 30 gives
    // 30000.
    ok = set(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, int(timing.unacknowledged.count() * 1000)) && ok;
#endif
    return ok;
}

} // namespace vesk::detail

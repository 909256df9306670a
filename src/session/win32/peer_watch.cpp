// What the kernel holds is not asked for here, so its holding is capped instead: a send buffer that grows
// to megabytes (as it does where the system sizes it by the link's speed and delay, or under wine) would
// keep the tail of a large update out of the socket's backlog for longer than the viewer's silence limit on
// a slow link. 512 KiB drains within 10 s at 0.5 Mbit/s and still fills a 20 Mbit/s path with a 200 ms
// round trip.
#include "session/peer_watch.h"

#include <winsock2.h>

namespace vesk::detail {

namespace {

constexpr int kKernelBacklog = 512 * 1024;

} // namespace

qint64 unacknowledgedBytes(std::intptr_t) {
    return -1;
}

void boundKernelBacklog(std::intptr_t descriptor) {
    if (descriptor < 0) return;
    const int size = kKernelBacklog;
    ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
                 sizeof size);
}

} // namespace vesk::detail

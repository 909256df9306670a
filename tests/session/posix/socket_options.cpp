/*
 * Reads back a socket descriptor's keep-alive flag and its TCP_KEEPIDLE seconds through
 * getsockopt, giving -1 when the idle time cannot be read; partialKeepAlive answers null here.
 */
#include "../socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace vesk::test {

KeepAliveOptions keepAliveOf(qintptr descriptor) {
    int on = 0, idle = -1;
    socklen_t size = sizeof on;
    getsockopt(int(descriptor), SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    size = sizeof idle;
    if (getsockopt(int(descriptor), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size) != 0) idle = -1;
    return {on != 0, idle};
}

const char* partialKeepAlive() {
    return nullptr;
}

} // namespace vesk::test

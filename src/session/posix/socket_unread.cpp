/*
 * Copies bytes waiting on a socket without consuming them or blocking.
 */
#include "session/socket_unread.h"

#include <sys/socket.h>

namespace vesk::detail {

qint64 systemPeek(std::intptr_t descriptor, char* into, qint64 most) {
    const ssize_t held = ::recv(int(descriptor), into, std::size_t(most), MSG_PEEK | MSG_DONTWAIT);
    // Errors, end of stream and no data all give 0.
    return held > 0 ? qint64(held) : 0;
}

} // namespace vesk::detail

#include "session/socket_unread.h"

#include <winsock2.h>

namespace vesk::detail {

// Qt keeps its sockets non-blocking, so a peek with nothing held fails at once.
qint64 systemPeek(std::intptr_t descriptor, char* into, qint64 most) {
    const int held = ::recv(SOCKET(descriptor), into, int(most), MSG_PEEK);
    return held > 0 ? qint64(held) : 0;
}

} // namespace vesk::detail

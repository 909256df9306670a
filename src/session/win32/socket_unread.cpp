#include "session/socket_unread.h"

#include <winsock2.h>

namespace vesk::detail {

qint64 systemUnread(std::intptr_t descriptor) {
    u_long unread = 0;
    return ::ioctlsocket(SOCKET(descriptor), FIONREAD, &unread) == 0 ? qint64(unread) : 0;
}

} // namespace vesk::detail

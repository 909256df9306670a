#include "session/socket_unread.h"

namespace vesk {

bool hasUnreadBytes(const QAbstractSocket& socket) {
    if (socket.bytesAvailable() > 0) return true;
    const qintptr descriptor = socket.socketDescriptor();
    return descriptor >= 0 && detail::systemUnread(std::intptr_t(descriptor)) > 0;
}

} // namespace vesk

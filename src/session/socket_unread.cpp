#include "session/socket_unread.h"

namespace vesk {

QByteArray unreadBytes(QAbstractSocket& socket, qint64 most) {
    QByteArray bytes = socket.peek(most);
    const qint64 buffered = bytes.size();
    const qintptr descriptor = socket.socketDescriptor();
    // What the socket buffers came from the system first, so the system's bytes follow it.
    if (buffered < most && descriptor >= 0) {
        bytes.resize(most);
        const qint64 held =
            detail::systemPeek(std::intptr_t(descriptor), bytes.data() + buffered, most - buffered);
        bytes.resize(buffered + held);
    }
    return bytes;
}

} // namespace vesk

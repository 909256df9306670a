/*
 * Switches keep-alive on through Qt, then leaves its timing to detail::tuneKeepAlive on the raw
 * descriptor.
 */
#include "session/keep_alive.h"

#include <QVariant>

namespace vesk {

bool enableKeepAlive(QAbstractSocket& socket, const KeepAliveTiming& timing) {
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0) return false;
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, QVariant(1));
    return detail::tuneKeepAlive(std::intptr_t(descriptor), timing);
}

} // namespace vesk

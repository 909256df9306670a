/*
 * Makes closing a socket send a reset at once rather than a graceful shutdown.
 */
#include "../sockets.h"

#include <winsock2.h>

namespace vesk::dev::sockets {

void resetOnClose(qintptr descriptor) {
    linger l{1, 0};
    ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

} // namespace vesk::dev::sockets

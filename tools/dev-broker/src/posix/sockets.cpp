#include "../sockets.h"

#include <sys/socket.h>

namespace vesk::dev::sockets {

void resetOnClose(qintptr descriptor) {
    linger l{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

} // namespace vesk::dev::sockets

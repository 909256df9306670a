// Windows sizes a connection's send buffer by what the path carries in one round trip, so a slow link
// leaves little in the kernel, and what it holds is not asked for: the socket's own backlog tells.
#include "session/peer_watch.h"

namespace vesk::detail {

qint64 unacknowledgedBytes(std::intptr_t) {
    return -1;
}

} // namespace vesk::detail

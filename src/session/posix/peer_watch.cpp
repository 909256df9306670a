// What the kernel holds unacknowledged, from SIOCOUTQ where the system has it.
#include "session/peer_watch.h"

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace vesk::detail {

qint64 unacknowledgedBytes(std::intptr_t descriptor) {
#ifdef __linux__
    int held = 0;
    if (descriptor >= 0 && ::ioctl(int(descriptor), SIOCOUTQ, &held) == 0) return held;
#else
    (void)descriptor;
#endif
    return -1;
}

void boundKernelBacklog(std::intptr_t) {
    // SIOCOUTQ tells what the kernel holds, so its own sizing stays.
}

} // namespace vesk::detail

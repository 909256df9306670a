#include "session/socket_unread.h"

#include <sys/ioctl.h>

namespace vesk::detail {

qint64 systemUnread(std::intptr_t descriptor) {
    int unread = 0;
    return ::ioctl(int(descriptor), FIONREAD, &unread) == 0 ? unread : 0;
}

} // namespace vesk::detail

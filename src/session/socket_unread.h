// Whether a peer has sent anything yet on a connection whose bytes nobody has read: what the socket
// buffers, and what the system holds that the socket has not taken in yet (it takes it on a later turn
// of the loop).
#pragma once

#include <QAbstractSocket>
#include <cstdint>

namespace vesk {

bool hasUnreadBytes(const QAbstractSocket& socket);

namespace detail {
// The platform's half: the bytes the system holds for the descriptor, 0 when it cannot tell.
qint64 systemUnread(std::intptr_t descriptor);
} // namespace detail

} // namespace vesk

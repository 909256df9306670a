// What a peer has sent on a connection that nobody has read yet: what the socket buffers, and then what
// the system holds that the socket has not taken in yet (it takes it on a later turn of the loop).
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <cstdint>

namespace vesk {

// Up to most of those bytes, in the order they came, consuming none.
QByteArray unreadBytes(QAbstractSocket& socket, qint64 most);

namespace detail {
// The platform's half: copies up to most of the bytes the system holds for the descriptor into into,
// leaving them there; gives how many, 0 when it has none or cannot tell.
qint64 systemPeek(std::intptr_t descriptor, char* into, qint64 most);
} // namespace detail

} // namespace vesk

// The socket call Qt has no word for, written once for each platform.
#pragma once

#include <QtGlobal>

namespace vesk::dev::sockets {

// Makes the next close of that socket a reset (a zero linger), so the peer sees a cut, not an end.
void resetOnClose(qintptr descriptor);

} // namespace vesk::dev::sockets

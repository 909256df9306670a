#include "../sockets.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::dev::sockets {

void resetOnClose(qintptr descriptor) {
    linger l{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

RefusingPort::~RefusingPort() {
    if (_socket >= 0) ::close(int(_socket));
}

quint16 RefusingPort::port() {
    if (_socket >= 0) return _port;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return 0;
    }
    _socket = fd;
    _port = ntohs(address.sin_port);
    return _port;
}

} // namespace vesk::dev::sockets

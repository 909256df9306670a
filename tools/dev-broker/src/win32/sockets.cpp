#include "../sockets.h"

#include <winsock2.h>

namespace vesk::dev::sockets {

void resetOnClose(qintptr descriptor) {
    linger l{1, 0};
    ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

RefusingPort::~RefusingPort() {
    if (_socket == -1) return;
    ::closesocket(SOCKET(_socket));
    ::WSACleanup();
}

quint16 RefusingPort::port() {
    if (_socket != -1) return _port;
    // Counted by Winsock: this use holds it open for the socket's life, whatever Qt does meanwhile.
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        ::WSACleanup();
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::closesocket(socket);
        ::WSACleanup();
        return 0;
    }
    _socket = qintptr(socket);
    _port = ntohs(address.sin_port);
    return _port;
}

} // namespace vesk::dev::sockets

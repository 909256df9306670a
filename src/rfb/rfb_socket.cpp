#include "rfb/rfb_socket.h"

namespace vesk {

std::shared_ptr<RfbInbox> attachInbox(QAbstractSocket& socket) {
    auto inbox = std::make_shared<RfbInbox>();
    socket.setReadBufferSize(kRfbReadLimit);
    QObject::connect(&socket, &QIODevice::readyRead, &socket, [inbox] { inbox->pull(); });
    // Qt reports a broken connection first and then the end it causes; the failure stays the reason.
    QObject::connect(&socket, &QAbstractSocket::disconnected, &socket, [inbox] {
        if (!inbox->stopped()) inbox->stop();
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &socket,
                     [inbox, s = &socket](QAbstractSocket::SocketError error) {
                         // The peer's orderly close is the clean end that disconnected reports.
                         if (error != QAbstractSocket::RemoteHostClosedError) inbox->stop(s->errorString());
                     });
    inbox->pullFrom(socket);
    return inbox;
}

} // namespace vesk

#include "rfb/rfb_link.h"

#include "rfb/peer_text.h"
#include "rfb/rfb_errors.h"

#include <QHostAddress>

namespace vesk {

OneShot rfbNextTurn() {
    OneShot turn;
    turn.fire();
    return turn;
}

RfbLink::RfbLink() : _inbox(std::make_shared<RfbInbox>()), _from(*_inbox) {}

void RfbLink::attach(QAbstractSocket* socket, std::shared_ptr<RfbInbox> inbox) {
    _socket = socket;
    _inbox = std::move(inbox);
    _from = RfbCursor(*_inbox);
    _bytesSent = 0;
}

QString RfbLink::peerAddress() const {
    if (!_socket) return {};
    const QHostAddress address = _socket->peerAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

QCoro::Task<> RfbLink::exchangeVersions(QString refusal) {
    if (_socket) _socket->write(rfbVersion());
    const QString version = rfbVersionText(co_await _from.bytes(12));
    if (!rfbAcceptsVersion(version)) throw RfbProtocolError(refusal % peerText(version.trimmed()));
}

void RfbLink::send(const QByteArray& message) {
    _bytesSent += message.size();
    if (_socket) _socket->write(message);
}

void RfbLink::close() {
    _inbox->close();
    if (_socket) _socket->abort();
    _socket = nullptr;
}

} // namespace vesk

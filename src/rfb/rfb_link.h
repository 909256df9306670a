// A driver's hold on the connection it serves: the socket (which belongs to the session that made it),
// the inbox it reads and the reader over it, and the count of bytes the driver wrote after its version
// line. Runs on the application's event loop.
#pragma once

#include "rfb/rfb_inbox.h"

#include <QAbstractSocket>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <memory>

namespace vesk {

// A signal that has fired: awaiting it resumes on the next turn of the event loop.
OneShot rfbNextTurn();

class RfbLink {
public:
    RfbLink(); // an empty inbox of its own until attach

    // Takes over the connection and starts counting from zero.
    void attach(QAbstractSocket* socket, std::shared_ptr<RfbInbox> inbox);
    RfbCursor& from() { return _from; }
    bool connected() const { return _socket; }
    // The far end's numeric address; an IPv4 peer on a dual-stack socket shows as IPv4.
    QString peerAddress() const;

    // Writes this end's version line (not counted), reads the peer's and fails with RfbProtocolError
    // (refusal followed by the peer's line, trimmed and made safe to show) unless it is an RFB 3.x line.
    QCoro::Task<> exchangeVersions(QString refusal);
    // Writes one whole message without waiting for it to go out.
    void send(const QByteArray& message);
    // Ends the stream: the inbox closed (what is unread is dropped, the stream stopped as a clean end, so
    // that every later read fails), the socket aborted and forgotten. Safe more than once.
    void close();

    // Bytes handed to the socket that have not gone out yet.
    qint64 unsent() const { return _socket ? _socket->bytesToWrite() : 0; }
    qint64 bytesSent() const { return _bytesSent; }
    qint64 bytesReceived() const { return _inbox->received(); }

private:
    QPointer<QAbstractSocket> _socket;
    std::shared_ptr<RfbInbox> _inbox;
    RfbCursor _from;
    qint64 _bytesSent = 0;
};

} // namespace vesk

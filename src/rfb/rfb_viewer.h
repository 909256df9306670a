// The viewer side of the remote framebuffer protocol on one connection: the handshake, then one update
// request at a time, each update decoded into the viewer's own frame buffer, and the user's keys and
// pointer sent back. Runs on the application's event loop; the owner (the viewer session) keeps it until
// start has completed, and the socket and inbox belong to the connection the owner made.
//
// Rectangles can be cheap to send and costly to apply (a DesktopSize or a CopyRect of the whole picture):
// once about a picture's worth of pixels has been worked on without a break, the viewer gives the event
// loop a turn before the next rectangle, so that a close runs meanwhile and the update ends there.
//
// onFrame runs inside start's read loop. From inside it the owner may call close() and then let go of
// whatever onFrame uses, the connection's socket included: once closed the viewer calls it no more, not
// even for updates that had already arrived.
#pragma once

#include "rfb/frame_buffer.h"
#include "rfb/pixel_format.h"
#include "rfb/rfb_inbox.h"
#include "rfb/rfb_link.h"
#include "rfb/rfb_wire.h"
#include "rfb/update_decoder.h"

#include <QAbstractSocket>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vesk {

class RfbViewer {
public:
    RfbViewer();
    RfbViewer(const RfbViewer&) = delete;
    RfbViewer& operator=(const RfbViewer&) = delete;

    // Called after every decoded update with the frame buffer's version.
    std::function<void(qint64)> onFrame;

    // Runs the protocol until the connection ends and gives the end reason; never fails. The socket is
    // closed and the inbox stopped when it completes.
    QCoro::Task<QString> start(QAbstractSocket* socket, std::shared_ptr<RfbInbox> inbox);
    void sendKey(const RfbKey& key);
    // Button bits 1 left, 2 middle, 4 right; the position is kept inside the picture.
    void sendPointer(const RfbPointer& pointer);
    // Sends the encodings it takes once more: a message the host reads and that changes nothing, for a
    // viewer that has had nothing else to say for a while. Nothing before the handshake is done.
    void sendSignOfLife();
    // Ends a running start from outside; safe at any time and more than once.
    void close();

    // None until the host has announced its desktop.
    const std::shared_ptr<RfbFrameBuffer>& frameBuffer() const { return _frameBuffer; }
    // As the host announced it, with control characters replaced (peerText).
    const QString& desktopName() const { return _desktopName; }
    const PixelFormat& pixelFormat() const { return _pixelFormat; }
    bool running() const { return _running; }
    qint64 frames() const { return _frames; }
    qint64 bytesSent() const { return _link.bytesSent(); }
    qint64 bytesReceived() const { return _link.bytesReceived(); }

private:
    QCoro::Task<> handshake();
    QCoro::Task<> readLoop();
    QCoro::Task<> readUpdate();
    // Pixels a rectangle cost to apply.
    qint64 workOf(RfbRect rect, int encoding) const;
    void requestUpdate(bool incremental);
    void sendEncodings();
    void finish();

    std::shared_ptr<RfbFrameBuffer> _frameBuffer;
    QString _desktopName;
    PixelFormat _pixelFormat;
    RfbLink _link;
    std::optional<RfbUpdateDecoder> _decoder;
    bool _running = false;
    bool _closeRequested = false;
    qint64 _frames = 0;
    qint64 _work = 0; // pixels applied since the event loop last had a turn here
};

} // namespace vesk

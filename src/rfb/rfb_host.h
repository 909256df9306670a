// The host side of the remote framebuffer protocol on one connection: the handshake, then updates from
// the shared frame buffer's damage on the viewer's requests, while the viewer's key and pointer events go
// to the owner. Runs on the application's event loop; the owner (the host session) keeps it until serve
// has completed, and the socket and inbox belong to the connection the owner made.
//
// onInput and say run inside serve's read loop. From inside either of them the owner may call stop() and
// then let go of whatever the callbacks use, the connection's socket included: once stopped the host
// calls neither again, not even for input that had already arrived.
#pragma once

#include "async/one_shot.h"
#include "rfb/frame_buffer.h"
#include "rfb/pixel_format.h"
#include "rfb/rfb_inbox.h"
#include "rfb/rfb_link.h"

#include <QAbstractSocket>
#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

namespace vesk {

struct RfbSetEncodings;
struct RfbSetPixelFormat;
struct RfbUpdateRequest;

class RfbHost {
public:
    using InputHandler = std::function<void(const RfbInput&)>;
    using Say = std::function<void(const QString&)>;

    // Updates whose damage covers more pixels than this go Hextile, when the viewer listed it.
    static constexpr qint64 kHextileAbove = 4096;
    // Beyond two whole pictures in the viewer's pixel format, this much more may wait unsent before the
    // viewer counts as not reading.
    static constexpr qint64 kUnsentSlack = 1 << 20;

    RfbHost(QString desktopName, std::shared_ptr<RfbFrameBuffer> frameBuffer, InputHandler onInput, Say say);
    RfbHost(const RfbHost&) = delete;
    RfbHost& operator=(const RfbHost&) = delete;

    // Runs the protocol until the connection ends and gives the end reason; never fails. The socket is
    // closed and the inbox stopped when it completes.
    QCoro::Task<QString> serve(QAbstractSocket* socket, std::shared_ptr<RfbInbox> inbox);
    // Ends a running serve from outside; safe at any time and more than once.
    void stop();
    // Refreshes one pixel of the picture while the viewer waits for an update, so that a host with nothing
    // else to say is heard from; nothing while no request waits (the viewer then speaks itself).
    void sendSignOfLife();

    const std::shared_ptr<RfbFrameBuffer>& frameBuffer() const { return _frameBuffer; }
    const PixelFormat& pixelFormat() const { return _pixelFormat; }
    bool hextile() const { return _hextile; }
    bool running() const { return _running; }
    // The viewer has asked for an update that has not gone out yet.
    bool requestOutstanding() const { return _running && _pendingRequests > 0; }
    qint64 bytesReceived() const { return _link.bytesReceived(); }
    qint64 framesSent() const { return _framesSent; }
    qint64 bytesSent() const { return _link.bytesSent(); }

private:
    QCoro::Task<> handshake();
    // Reads each viewer message and hands it to its handler below.
    QCoro::Task<> readLoop();
    void setPixelFormat(const RfbSetPixelFormat& message);
    void setEncodings(const RfbSetEncodings& message);
    void updateRequested(const RfbUpdateRequest& request);
    void input(const RfbInput& event);
    QCoro::Task<> updateWriter();
    QCoro::Task<> guarded(QCoro::Task<> part);
    void fail(std::exception_ptr error);
    // Counts a request and completes the writer's wait for one.
    void wakeWriter();
    // The encoding the picture's rectangle goes in.
    int encodingFor(RfbRect rect) const;
    QByteArray buildUpdate(RfbRect damage);
    qint64 unsentLimit() const;
    void finish();

    QString _desktopName;
    std::shared_ptr<RfbFrameBuffer> _frameBuffer;
    InputHandler _onInput;
    Say _say;
    RfbLink _link;
    std::optional<OneShot> _requestWaiter;
    OneShot _stopped;
    bool _stopRequested = false;
    std::exception_ptr _failure;
    int _pendingRequests = 0;
    bool _running = false;
    PixelFormat _pixelFormat;
    bool _hextile = false;
    int _sentWidth = 0;
    int _sentHeight = 0;
    QByteArray _lastUpdate; // its memory is reused for the next update once the socket has sent it
    qint64 _framesSent = 0;
};

} // namespace vesk

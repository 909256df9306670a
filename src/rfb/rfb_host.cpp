#include "rfb/rfb_host.h"

#include "rfb/encoders.h"
#include "rfb/rfb_errors.h"
#include "rfb/rfb_messages.h"

namespace vesk {

RfbHost::RfbHost(QString desktopName, std::shared_ptr<RfbFrameBuffer> frameBuffer, InputHandler onInput,
                 Say say)
    : _desktopName(std::move(desktopName)), _frameBuffer(std::move(frameBuffer)),
      _onInput(std::move(onInput)), _say(std::move(say)) {}

QCoro::Task<QString> RfbHost::serve(QAbstractSocket* socket, std::shared_ptr<RfbInbox> inbox) {
    _link.attach(socket, std::move(inbox));
    _stopped = OneShot();
    _failure = nullptr;
    if (_stopRequested) _link.close();
    QString reason;
    try {
        co_await handshake();
        _sentWidth = _frameBuffer->width();
        _sentHeight = _frameBuffer->height();
        _running = !_stopRequested;
        // Both start at once and run until each has ended; the first failure is the reason.
        QCoro::Task<> reader = guarded(readLoop());
        QCoro::Task<> writer = guarded(updateWriter());
        co_await reader;
        co_await writer;
        if (_failure) std::rethrow_exception(_failure);
    } catch (...) {
        reason = rfbEndReason(std::current_exception());
    }
    finish();
    co_return reason;
}

void RfbHost::stop() {
    _stopRequested = true;
    finish();
}

void RfbHost::sendSignOfLife() {
    if (requestOutstanding()) _frameBuffer->markDirty(RfbRect{0, 0, 1, 1});
}

void RfbHost::finish() {
    _running = false;
    _link.close();
    _stopped.fire();
    wakeWriter();
}

QCoro::Task<> RfbHost::handshake() {
    RfbCursor& from = _link.from();
    co_await _link.exchangeVersions(QStringLiteral("the peer did not offer an RFB version: "));

    _link.send(rfbBytes(RfbSecurityTypes{QByteArray(1, char(RfbSecurityTypes::none))}));
    if (const quint32 chosen = (co_await RfbSecurityChoice::read(from)).securityType;
        chosen != RfbSecurityTypes::none)
        throw RfbProtocolError(
            QStringLiteral("this host offers no authentication, and the viewer asked for type %1")
                .arg(chosen));
    _link.send(rfbBytes(RfbSecurityResult{0}));

    co_await RfbClientInit::read(from); // the shared flag: one viewer at a time either way

    const int width = _frameBuffer->width();
    const int height = _frameBuffer->height();
    _link.send(rfbBytes(RfbServerInit{width, height, PixelFormat::standard(), _desktopName}));
    if (_say) _say(QStringLiteral("serving %1x%2 to ").arg(width).arg(height) % _link.peerAddress());
}

QCoro::Task<> RfbHost::readLoop() {
    RfbCursor& from = _link.from();
    while (true) {
        const int type = co_await from.u8();
        switch (RfbClientMessage(type)) {
        case RfbClientMessage::setPixelFormat:
            setPixelFormat(co_await RfbSetPixelFormat::read(from));
            break;
        case RfbClientMessage::setEncodings:
            setEncodings(co_await RfbSetEncodings::read(from));
            break;
        case RfbClientMessage::updateRequest:
            updateRequested(co_await RfbUpdateRequest::read(from));
            break;
        case RfbClientMessage::keyEvent:
            input((co_await RfbKeyEvent::read(from)).key);
            break;
        case RfbClientMessage::pointerEvent:
            input((co_await RfbPointerEvent::read(from)).pointer);
            break;
        case RfbClientMessage::clientCutText: // not used, and never held whole
            co_await RfbClientCutText::skip(from);
            break;
        default:
            throw RfbProtocolError(QStringLiteral("unknown client message type %1").arg(type));
        }
    }
}

void RfbHost::setPixelFormat(const RfbSetPixelFormat& message) {
    if (const QString why = message.format.unencodable(); !why.isEmpty())
        throw RfbProtocolError(
            QStringLiteral("the viewer asked for a pixel format this host cannot encode (") % why % u')');
    _pixelFormat = message.format;
}

// Every number but Hextile's is ignored: DesktopSize rectangles go out whatever the viewer listed.
void RfbHost::setEncodings(const RfbSetEncodings& message) {
    _hextile = message.lists(RfbEncoding::hextile);
}

// The rectangle asked for is not used: the damage decides what an update holds.
void RfbHost::updateRequested(const RfbUpdateRequest& request) {
    if (!request.incremental) _frameBuffer->markDirty({0, 0, _frameBuffer->width(), _frameBuffer->height()});
    wakeWriter();
}

void RfbHost::input(const RfbInput& event) {
    if (_onInput) _onInput(event);
}

QCoro::Task<> RfbHost::updateWriter() {
    while (true) {
        if (_pendingRequests < 1) {
            if (!_requestWaiter) _requestWaiter.emplace();
            co_await OneShot(*_requestWaiter);
        } else {
            // Lets requests that are already on their way collapse into this update.
            co_await rfbNextTurn();
        }
        if (!_running) co_return;
        std::optional<RfbDamage> damage = _frameBuffer->takeDamage();
        while (!damage) {
            co_await firstOf(_frameBuffer->onDamage(), _stopped);
            if (!_running) co_return;
            damage = _frameBuffer->takeDamage();
        }
        _pendingRequests = 0;
        // The writer never waits for a write, so a viewer that keeps asking without reading would make
        // the socket hold updates without end; a viewer that reads has at most about one in flight.
        if (const qint64 unsent = _link.unsent(); unsent > unsentLimit()) {
            fail(std::make_exception_ptr(RfbProtocolError(
                QStringLiteral("the viewer stopped reading updates (%1 bytes still unsent)").arg(unsent))));
            _link.close();
            co_return;
        }
        _lastUpdate = buildUpdate(damage->rect);
        _link.send(_lastUpdate);
        ++_framesSent;
    }
}

qint64 RfbHost::unsentLimit() const {
    const qint64 picture =
        qint64(_frameBuffer->width()) * _frameBuffer->height() * _pixelFormat.bytesPerPixel();
    return 2 * picture + kUnsentSlack;
}

int RfbHost::encodingFor(RfbRect rect) const {
    return _hextile && rect.area() > kHextileAbove ? RfbEncoding::hextile : RfbEncoding::raw;
}

QByteArray RfbHost::buildUpdate(RfbRect damage) {
    RfbFrameBuffer& fb = *_frameBuffer;
    RfbRectangle rectangles[2];
    int count = 0;
    if (fb.width() != _sentWidth || fb.height() != _sentHeight) {
        _sentWidth = fb.width();
        _sentHeight = fb.height();
        rectangles[count++] = {{0, 0, fb.width(), fb.height()}, RfbEncoding::desktopSize};
    }
    if (const RfbRect rect = damage.clampTo(fb.width(), fb.height()); rect.area() >= 1)
        rectangles[count++] = {rect, encodingFor(rect)};
    RfbWriter w(std::exchange(_lastUpdate, QByteArray()));
    RfbFramebufferUpdate{count}.write(w);
    for (int i = 0; i < count; ++i)
        writeRectangle(w, fb, rectangles[i], _pixelFormat);
    return w.take();
}

QCoro::Task<> RfbHost::guarded(QCoro::Task<> part) {
    try {
        co_await part;
    } catch (...) {
        fail(std::current_exception());
    }
}

void RfbHost::fail(std::exception_ptr error) {
    if (!_failure) _failure = error;
    _running = false;
    _stopped.fire();
    wakeWriter();
}

void RfbHost::wakeWriter() {
    ++_pendingRequests;
    if (_requestWaiter) std::exchange(_requestWaiter, std::nullopt)->fire();
}

} // namespace vesk

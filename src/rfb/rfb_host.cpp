#include "rfb/rfb_host.h"

#include "rfb/encoders.h"
#include "rfb/rfb_errors.h"
#include "rfb/rfb_writer.h"

namespace vesk {

namespace {

constexpr quint32 kSecurityNone = 1;

} // namespace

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

void RfbHost::finish() {
    _running = false;
    _link.close();
    _stopped.fire();
    wakeWriter();
}

QCoro::Task<> RfbHost::handshake() {
    RfbCursor& from = _link.from();
    co_await _link.exchangeVersions(QStringLiteral("the peer did not offer an RFB version: "));

    RfbWriter security;
    security.u8(1);
    security.u8(kSecurityNone);
    _link.send(security.take());
    if (const quint32 chosen = co_await from.u32(); chosen != kSecurityNone)
        throw RfbProtocolError(
            QStringLiteral("this host offers no authentication, and the viewer asked for type %1")
                .arg(chosen));
    RfbWriter result;
    result.u32(0);
    _link.send(result.take());

    co_await from.u8(); // the shared flag: one viewer at a time either way

    RfbWriter init;
    init.u16(_frameBuffer->width());
    init.u16(_frameBuffer->height());
    PixelFormat::standard().write(init);
    init.text(_desktopName);
    _link.send(init.take());
    if (_say)
        _say(QStringLiteral("serving %1x%2 to ").arg(_frameBuffer->width()).arg(_frameBuffer->height()) %
             _link.peerAddress());
}

QCoro::Task<> RfbHost::readLoop() {
    RfbCursor& from = _link.from();
    while (true) {
        const int type = co_await from.u8();
        switch (type) {
        case 2: { // SetPixelFormat
            co_await from.bytes(3);
            const PixelFormat format = PixelFormat::from(co_await from.bytes(16));
            if (const QString why = format.unencodable(); !why.isEmpty())
                throw RfbProtocolError(
                    QStringLiteral("the viewer asked for a pixel format this host cannot encode (") % why %
                    u')');
            _pixelFormat = format;
            break;
        }
        case 3: { // SetEncodings
            co_await from.bytes(1);
            const int count = co_await from.u16();
            _hextile = false;
            for (int i = 0; i < count; ++i)
                if (co_await from.i32() == RfbEncoding::hextile) _hextile = true;
            break;
        }
        case 4: { // FramebufferUpdateRequest; the rectangle asked for is not used
            const RfbView request = co_await from.bytes(9);
            if (request[0] == 0)
                _frameBuffer->markDirty({0, 0, _frameBuffer->width(), _frameBuffer->height()});
            wakeWriter();
            break;
        }
        case 5: { // KeyEvent
            const RfbView key = co_await from.bytes(8);
            const bool down = key[0] != 0;
            const RfbInput input = RfbKey{RfbCursor::decodeU32(key.subspan(4)), down};
            if (_onInput) _onInput(input);
            break;
        }
        case 6: { // PointerEvent
            const RfbView pointer = co_await from.bytes(6);
            const RfbInput input = RfbPointer{RfbCursor::decodeU16(pointer.subspan(2)),
                                              RfbCursor::decodeU16(pointer.subspan(4)), pointer[1]};
            if (_onInput) _onInput(input);
            break;
        }
        case 7: { // ClientCutText: not used, and never held whole
            co_await from.bytes(3);
            co_await from.skip(co_await from.u32());
            break;
        }
        default:
            throw RfbProtocolError(QStringLiteral("unknown client message type %1").arg(type));
        }
    }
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

QByteArray RfbHost::buildUpdate(RfbRect damage) {
    RfbFrameBuffer& fb = *_frameBuffer;
    const bool resized = fb.width() != _sentWidth || fb.height() != _sentHeight;
    const RfbRect rect = damage.clampTo(fb.width(), fb.height());
    const bool picture = rect.area() >= 1;
    RfbWriter w(std::exchange(_lastUpdate, QByteArray()));
    w.u8(0);
    w.u8(0);
    w.u16(int(resized) + int(picture));
    auto header = [&w](RfbRect r, int encoding) {
        w.u16(r.x);
        w.u16(r.y);
        w.u16(r.w);
        w.u16(r.h);
        w.u32(encoding);
    };
    if (resized) {
        _sentWidth = fb.width();
        _sentHeight = fb.height();
        header({0, 0, fb.width(), fb.height()}, RfbEncoding::desktopSize);
    }
    if (picture) {
        if (_hextile && rect.area() > kHextileAbove) {
            header(rect, RfbEncoding::hextile);
            writeHextile(w, fb, rect, _pixelFormat);
        } else {
            header(rect, RfbEncoding::raw);
            writeRaw(w, fb, rect, _pixelFormat);
        }
    }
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

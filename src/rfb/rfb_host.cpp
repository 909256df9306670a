#include "rfb/rfb_host.h"

#include "rfb/encoders.h"
#include "rfb/rfb_errors.h"
#include "rfb/rfb_writer.h"

#include <QHostAddress>

namespace vesk {

namespace {

constexpr quint32 kSecurityNone = 1;

QString numericAddress(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

// Resumes on the next turn of the event loop.
OneShot nextTurn() {
    OneShot turn;
    turn.fire();
    return turn;
}

} // namespace

RfbHost::RfbHost(QString desktopName, std::shared_ptr<RfbFrameBuffer> frameBuffer, InputHandler onInput,
                 Say say)
    : _desktopName(std::move(desktopName)), _frameBuffer(std::move(frameBuffer)),
      _onInput(std::move(onInput)), _say(std::move(say)), _inbox(std::make_shared<RfbInbox>()),
      _from(*_inbox) {}

QCoro::Task<QString> RfbHost::serve(QAbstractSocket* socket, std::shared_ptr<RfbInbox> inbox) {
    _socket = socket;
    _inbox = std::move(inbox);
    _from = RfbCursor(*_inbox);
    _stopped = OneShot();
    _failure = nullptr;
    if (_stopRequested) _inbox->stop();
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
    _inbox->stop();
    _stopped.fire();
    wakeWriter();
    if (_socket) _socket->abort();
    _socket = nullptr;
}

QCoro::Task<> RfbHost::handshake() {
    if (_socket) _socket->write(rfbVersion());
    const QString version = rfbVersionText(co_await _from.bytes(12));
    if (!rfbAcceptsVersion(version))
        throw RfbProtocolError(QStringLiteral("the peer did not offer an RFB version: ") % version.trimmed());

    RfbWriter security;
    security.u8(1);
    security.u8(kSecurityNone);
    send(security.take());
    if (const quint32 chosen = co_await _from.u32(); chosen != kSecurityNone)
        throw RfbProtocolError(
            QStringLiteral("this host offers no authentication, and the viewer asked for type %1")
                .arg(chosen));
    RfbWriter result;
    result.u32(0);
    send(result.take());

    co_await _from.u8(); // the shared flag: one viewer at a time either way

    RfbWriter init;
    init.u16(_frameBuffer->width());
    init.u16(_frameBuffer->height());
    PixelFormat::standard().write(init);
    init.text(_desktopName);
    send(init.take());
    if (_say) {
        const QString peer = _socket ? numericAddress(_socket->peerAddress()) : QString();
        _say(QStringLiteral("serving %1x%2 to ").arg(_frameBuffer->width()).arg(_frameBuffer->height()) %
             peer);
    }
}

QCoro::Task<> RfbHost::readLoop() {
    while (true) {
        const int type = co_await _from.u8();
        switch (type) {
        case 2: { // SetPixelFormat
            co_await _from.bytes(3);
            const PixelFormat format = PixelFormat::from(co_await _from.bytes(16));
            if (const QString why = format.unencodable(); !why.isEmpty())
                throw RfbProtocolError(
                    QStringLiteral("the viewer asked for a pixel format this host cannot encode (") % why %
                    u')');
            _pixelFormat = format;
            break;
        }
        case 3: { // SetEncodings
            co_await _from.bytes(1);
            const int count = co_await _from.u16();
            _hextile = false;
            for (int i = 0; i < count; ++i)
                if (co_await _from.i32() == RfbEncoding::hextile) _hextile = true;
            break;
        }
        case 4: { // FramebufferUpdateRequest; the rectangle asked for is not used
            const RfbView request = co_await _from.bytes(9);
            if (request[0] == 0)
                _frameBuffer->markDirty({0, 0, _frameBuffer->width(), _frameBuffer->height()});
            wakeWriter();
            break;
        }
        case 5: { // KeyEvent
            const RfbView key = co_await _from.bytes(8);
            const bool down = key[0] != 0;
            const RfbInput input = RfbKey{RfbCursor::decodeU32(key.subspan(4)), down};
            if (_onInput) _onInput(input);
            break;
        }
        case 6: { // PointerEvent
            const RfbView pointer = co_await _from.bytes(6);
            const RfbInput input = RfbPointer{RfbCursor::decodeU16(pointer.subspan(2)),
                                              RfbCursor::decodeU16(pointer.subspan(4)), pointer[1]};
            if (_onInput) _onInput(input);
            break;
        }
        case 7: { // ClientCutText: not used, and never held whole
            co_await _from.bytes(3);
            co_await _from.skip(co_await _from.u32());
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
            co_await nextTurn();
        }
        if (!_running) co_return;
        std::optional<RfbDamage> damage = _frameBuffer->takeDamage();
        while (!damage) {
            co_await firstOf(_frameBuffer->onDamage(), _stopped);
            if (!_running) co_return;
            damage = _frameBuffer->takeDamage();
        }
        _pendingRequests = 0;
        _lastUpdate = buildUpdate(damage->rect);
        send(_lastUpdate);
        ++_framesSent;
    }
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

void RfbHost::send(const QByteArray& message) {
    _bytesSent += message.size();
    if (_socket) _socket->write(message);
}

} // namespace vesk

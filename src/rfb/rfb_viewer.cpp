#include "rfb/rfb_viewer.h"

#include "rfb/peer_text.h"
#include "rfb/rfb_errors.h"
#include "rfb/rfb_messages.h"

#include <algorithm>

namespace vesk {

RfbViewer::RfbViewer() = default;

QCoro::Task<QString> RfbViewer::start(QAbstractSocket* socket, std::shared_ptr<RfbInbox> inbox) {
    _link.attach(socket, std::move(inbox));
    _frames = 0;
    _work = 0;
    if (_closeRequested) _link.close();
    QString reason;
    try {
        co_await handshake();
        _running = !_closeRequested;
        co_await readLoop();
    } catch (...) {
        reason = rfbEndReason(std::current_exception());
    }
    finish();
    co_return reason;
}

void RfbViewer::close() {
    _closeRequested = true;
    finish();
}

void RfbViewer::finish() {
    _running = false;
    _link.close();
}

QCoro::Task<> RfbViewer::handshake() {
    RfbCursor& from = _link.from();
    co_await _link.exchangeVersions(QStringLiteral("the host did not offer an RFB version: "));

    if (!(co_await RfbSecurityTypes::read(from)).offers(RfbSecurityTypes::none))
        throw RfbProtocolError(
            QStringLiteral("the host requires an authentication type this client does not speak"));
    _link.send(rfbBytes(RfbSecurityChoice{RfbSecurityTypes::none}));
    if ((co_await RfbSecurityResult::read(from)).status != 0)
        throw RfbProtocolError(QStringLiteral("the host refused the connection"));
    _link.send(rfbBytes(RfbClientInit{false}));

    const RfbServerInit init = co_await RfbServerInit::read(from);
    _desktopName = peerText(init.name);
    _pixelFormat = init.format;
    _frameBuffer = std::make_shared<RfbFrameBuffer>(init.width, init.height);
    _frameBuffer->fillRgb();
    _decoder.emplace(*_frameBuffer, from, _pixelFormat);

    sendEncodings();
    requestUpdate(false);
}

QCoro::Task<> RfbViewer::readLoop() {
    RfbCursor& from = _link.from();
    while (true) {
        const int type = co_await from.u8();
        switch (RfbServerMessage(type)) {
        case RfbServerMessage::framebufferUpdate:
            co_await readUpdate();
            break;
        case RfbServerMessage::setColourMapEntries: // the colours are not used
            co_await RfbSetColourMapEntries::skip(from);
            break;
        case RfbServerMessage::bell:
            break;
        case RfbServerMessage::serverCutText: // not used, and never held whole
            co_await RfbServerCutText::skip(from);
            break;
        default:
            throw RfbProtocolError(QStringLiteral("unknown host message type %1").arg(type));
        }
    }
}

QCoro::Task<> RfbViewer::readUpdate() {
    RfbCursor& from = _link.from();
    const int count = (co_await RfbFramebufferUpdate::read(from)).rectangles;
    for (int i = 0; i < count; ++i) {
        // A close that came meanwhile has dropped the rest of the update, and the next read fails.
        if (_work >= std::max<qint64>(1, qint64(_frameBuffer->width()) * _frameBuffer->height())) {
            _work = 0;
            co_await rfbNextTurn();
        }
        const RfbRectangle rectangle = co_await RfbRectangle::read(from);
        co_await _decoder->apply(rectangle.rect, rectangle.encoding);
        _work += workOf(rectangle.rect, rectangle.encoding);
    }
    ++_frames;
    if (onFrame) onFrame(_frameBuffer->version());
    if (_running) requestUpdate(true);
}

qint64 RfbViewer::workOf(RfbRect rect, int encoding) const {
    if (encoding == RfbEncoding::desktopSize) return rect.area(); // a fresh picture of that size
    return rect.clampTo(_frameBuffer->width(), _frameBuffer->height()).area();
}

void RfbViewer::requestUpdate(bool incremental) {
    _link.send(
        rfbBytes(RfbUpdateRequest{incremental, {0, 0, _frameBuffer->width(), _frameBuffer->height()}}));
}

void RfbViewer::sendEncodings() {
    _link.send(rfbBytes(RfbSetEncodings{{RfbEncoding::raw, RfbEncoding::hextile}}));
}

void RfbViewer::sendSignOfLife() {
    if (_link.connected() && _running) sendEncodings();
}

void RfbViewer::sendKey(const RfbKey& key) {
    if (!_link.connected() || !_running) return;
    _link.send(rfbBytes(RfbKeyEvent{key}));
}

void RfbViewer::sendPointer(const RfbPointer& pointer) {
    if (!_link.connected() || !_running || !_frameBuffer) return;
    _link.send(
        rfbBytes(RfbPointerEvent{{.x = std::clamp(pointer.x, 0, std::max(0, _frameBuffer->width() - 1)),
                                  .y = std::clamp(pointer.y, 0, std::max(0, _frameBuffer->height() - 1)),
                                  .buttons = pointer.buttons & 7}}));
}

} // namespace vesk

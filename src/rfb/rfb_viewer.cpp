#include "rfb/rfb_viewer.h"

#include "rfb/peer_text.h"
#include "rfb/rfb_errors.h"
#include "rfb/rfb_writer.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr int kSecurityNone = 1;
static_assert(RfbViewer::kMaxDesktopName <= RfbInbox::kLargestRead);

} // namespace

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

    const RfbView offered = co_await from.bytes(co_await from.u8());
    if (std::find(offered.begin(), offered.end(), kSecurityNone) == offered.end())
        throw RfbProtocolError(
            QStringLiteral("the host requires an authentication type this client does not speak"));
    RfbWriter choice;
    choice.u32(kSecurityNone);
    _link.send(choice.take());
    if (co_await from.u32() != 0) throw RfbProtocolError(QStringLiteral("the host refused the connection"));

    RfbWriter clientInit;
    clientInit.u8(0); // not shared
    _link.send(clientInit.take());

    const RfbView size = co_await from.bytes(4);
    const int width = RfbCursor::decodeU16(size);
    const int height = RfbCursor::decodeU16(size.subspan(2));
    RfbUpdateDecoder::checkSize(width, height);
    const PixelFormat format = PixelFormat::from(co_await from.bytes(16));
    RfbUpdateDecoder::checkFormat(format);
    const quint32 nameLength = co_await from.u32();
    if (nameLength > kMaxDesktopName)
        throw RfbProtocolError(
            QStringLiteral("the host announced a desktop name of %1 bytes, longer than this viewer accepts")
                .arg(nameLength));
    _desktopName = peerText(rfbText(co_await from.bytes(nameLength)));
    _pixelFormat = format;

    _frameBuffer = std::make_shared<RfbFrameBuffer>(width, height);
    _frameBuffer->fillRgb();
    _decoder.emplace(*_frameBuffer, from, _pixelFormat);

    RfbWriter encodings;
    encodings.u8(3);
    encodings.u8(0);
    encodings.u16(2);
    encodings.u32(RfbEncoding::raw);
    encodings.u32(RfbEncoding::hextile);
    _link.send(encodings.take());
    requestUpdate(false);
}

QCoro::Task<> RfbViewer::readLoop() {
    RfbCursor& from = _link.from();
    while (true) {
        const int type = co_await from.u8();
        switch (type) {
        case 0:
            co_await readUpdate();
            break;
        case 1: { // SetColourMapEntries: the colours are not used
            co_await from.bytes(3);
            co_await from.skip(qint64(co_await from.u16()) * 6);
            break;
        }
        case 2:
            break; // Bell
        case 3: {  // ServerCutText: not used, and never held whole
            co_await from.bytes(3);
            co_await from.skip(co_await from.u32());
            break;
        }
        default:
            throw RfbProtocolError(QStringLiteral("unknown host message type %1").arg(type));
        }
    }
}

QCoro::Task<> RfbViewer::readUpdate() {
    RfbCursor& from = _link.from();
    co_await from.bytes(1);
    const int count = co_await from.u16();
    for (int i = 0; i < count; ++i) {
        // A close that came meanwhile has dropped the rest of the update, and the next read fails.
        if (_work >= std::max<qint64>(1, qint64(_frameBuffer->width()) * _frameBuffer->height())) {
            _work = 0;
            co_await rfbNextTurn();
        }
        const RfbView header = co_await from.bytes(12);
        const RfbRect rect{RfbCursor::decodeU16(header), RfbCursor::decodeU16(header.subspan(2)),
                           RfbCursor::decodeU16(header.subspan(4)), RfbCursor::decodeU16(header.subspan(6))};
        const int encoding = RfbCursor::decodeI32(header.subspan(8));
        co_await _decoder->apply(rect, encoding);
        _work += workOf(rect, encoding);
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
    RfbWriter request;
    request.u8(4);
    request.u8(incremental ? 1 : 0);
    request.u16(0);
    request.u16(0);
    request.u16(_frameBuffer->width());
    request.u16(_frameBuffer->height());
    _link.send(request.take());
}

void RfbViewer::sendKey(quint32 keysym, bool down) {
    if (!_link.connected() || !_running) return;
    RfbWriter key;
    key.u8(5);
    key.u8(down ? 1 : 0);
    key.pad();
    key.u32(keysym);
    _link.send(key.take());
}

void RfbViewer::sendPointer(int x, int y, int buttons) {
    if (!_link.connected() || !_running || !_frameBuffer) return;
    RfbWriter pointer;
    pointer.u8(6);
    pointer.u8(0);
    pointer.u8(buttons & 7);
    pointer.u16(std::clamp(x, 0, std::max(0, _frameBuffer->width() - 1)));
    pointer.u16(std::clamp(y, 0, std::max(0, _frameBuffer->height() - 1)));
    _link.send(pointer.take());
}

} // namespace vesk

#include "rfb/update_decoder.h"

#include "rfb/rfb_errors.h"
#include "rfb/rfb_messages.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

constexpr int kTile = 16;
constexpr qsizetype kMaxRead = RfbInbox::kLargestRead; // bytes a single raw row read may ask for

quint32 rgbaWord(quint32 rgb) {
    const std::uint8_t bytes[4] = {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255};
    quint32 word;
    std::memcpy(&word, bytes, 4);
    return word;
}

} // namespace

RfbUpdateDecoder::RfbUpdateDecoder(RfbFrameBuffer& frameBuffer, RfbCursor cursor, PixelFormat pixelFormat)
    : _frameBuffer(frameBuffer), _from(cursor), _format(pixelFormat), _standard(pixelFormat.isStandard()) {}

void RfbUpdateDecoder::checkSize(int width, int height) {
    if (width > kMaxSide || height > kMaxSide || qint64(width) * height * 4 > kMaxBytes)
        throw RfbProtocolError(
            QStringLiteral("the host announced a %1x%2 desktop, larger than this viewer can hold")
                .arg(width)
                .arg(height));
}

void RfbUpdateDecoder::checkFormat(const PixelFormat& format) {
    if (const QString why = format.undecodable(); !why.isEmpty())
        throw RfbProtocolError(
            QStringLiteral("the host announced a pixel format this viewer cannot decode (") % why % u')');
}

QCoro::Task<> RfbUpdateDecoder::apply(RfbRect rect, int encoding) {
    checkFormat(_format);
    switch (encoding) {
    case RfbEncoding::raw:
        co_await decodeRaw(rect);
        break;
    case RfbEncoding::copyRect: {
        const RfbCopyRect source = co_await RfbCopyRect::read(_from);
        _frameBuffer.copyWithin({source.x, source.y, rect.w, rect.h}, rect.x, rect.y);
        break;
    }
    case RfbEncoding::hextile:
        co_await decodeHextile(rect);
        break;
    case RfbEncoding::desktopSize:
        checkSize(rect.w, rect.h);
        _frameBuffer.resize(rect.w, rect.h);
        break;
    default:
        throw RfbProtocolError(QStringLiteral("the host sent ") % RfbEncoding::name(encoding) %
                               QStringLiteral(", which this viewer cannot decode"));
    }
}

// The whole rectangle as sent is read, even where it reaches past the picture, so that the stream stays
// in step; rows are read in bounded pieces so that a large rectangle is never buffered whole.
QCoro::Task<> RfbUpdateDecoder::decodeRaw(RfbRect rect) {
    const int n = _format.bytesPerPixel();
    const int piece = int(std::max<qsizetype>(1, kMaxRead / n));
    for (int row = 0; row < rect.h; ++row) {
        for (int col = 0; col < rect.w; col += piece) {
            const int count = std::min(piece, rect.w - col);
            const RfbView wire = co_await _from.bytes(qsizetype(count) * n);
            storeRow(rect.x + col, rect.y + row, count, wire, 0);
        }
    }
    _frameBuffer.advanceVersion();
    _frameBuffer.markDirty(rect);
}

QCoro::Task<> RfbUpdateDecoder::decodeHextile(RfbRect rect) {
    const int n = _format.bytesPerPixel();
    for (int ty = rect.y; ty < rect.y + rect.h; ty += kTile) {
        const int th = std::min(kTile, rect.y + rect.h - ty);
        for (int tx = rect.x; tx < rect.x + rect.w; tx += kTile) {
            const int tw = std::min(kTile, rect.x + rect.w - tx);
            // Tiles wholly inside the picture, nearly all of them, are written without clamping.
            const bool inside = tx + tw <= _frameBuffer.width() && ty + th <= _frameBuffer.height();
            const int mask = co_await _from.u8();
            if (mask & 1) {
                const RfbView wire = co_await _from.bytes(qsizetype(tw) * th * n);
                if (inside && _standard) {
                    const std::size_t stride = std::size_t(_frameBuffer.width()) * 4;
                    std::uint8_t* out = _frameBuffer.pixels().data() + ty * stride + std::size_t(tx) * 4;
                    for (int row = 0; row < th; ++row, out += stride)
                        standardToRgba(wire.data() + row * tw * 4, out, tw);
                } else {
                    for (int row = 0; row < th; ++row)
                        storeRow(tx, ty + row, tw, wire, qsizetype(row) * tw * n);
                }
                continue;
            }
            if (mask & 2) _background = _format.readRgb(co_await _from.bytes(n), 0);
            if (mask & 4) _foreground = _format.readRgb(co_await _from.bytes(n), 0);
            fill({tx, ty, tw, th}, _background, inside);
            if (!(mask & 8)) continue;
            const int count = co_await _from.u8();
            const bool coloured = mask & 16;
            const int each = coloured ? n + 2 : 2;
            const RfbView subrects = co_await _from.bytes(qsizetype(count) * each);
            for (int i = 0; i < count; ++i) {
                const qsizetype at = qsizetype(i) * each;
                const quint32 colour = coloured ? _format.readRgb(subrects, at) : _foreground;
                const int xy = subrects[at + each - 2];
                const int wh = subrects[at + each - 1];
                const int sx = xy >> 4, sy = xy & 15;
                // Cut at the tile's own edges.
                const int sw = std::min((wh >> 4) + 1, tw - sx);
                const int sh = std::min((wh & 15) + 1, th - sy);
                if (sw > 0 && sh > 0) fill({tx + sx, ty + sy, sw, sh}, colour, inside);
            }
        }
    }
    _frameBuffer.advanceVersion();
    _frameBuffer.markDirty(rect);
}

void RfbUpdateDecoder::storeRow(int x, int y, int count, RfbView wire, qsizetype offset) {
    const int width = _frameBuffer.width();
    if (y < 0 || y >= _frameBuffer.height() || x >= width) return;
    const int visible = std::min(count, width - x);
    std::uint8_t* out = _frameBuffer.pixels().data() + (std::size_t(y) * width + x) * 4;
    if (_standard) {
        standardToRgba(wire.data() + offset, out, visible);
        return;
    }
    const int n = _format.bytesPerPixel();
    for (int i = 0; i < visible; ++i, out += 4) {
        const quint32 word = rgbaWord(_format.readRgb(wire, offset + qsizetype(i) * n));
        std::memcpy(out, &word, 4);
    }
}

void RfbUpdateDecoder::fill(RfbRect rect, quint32 rgb, bool inside) {
    const RfbRect r = inside ? rect : rect.clampTo(_frameBuffer.width(), _frameBuffer.height());
    if (r.isEmpty()) return;
    const quint32 word = rgbaWord(rgb);
    const std::size_t stride = std::size_t(_frameBuffer.width()) * 4;
    std::uint8_t* row = _frameBuffer.pixels().data() + r.y * stride + std::size_t(r.x) * 4;
    for (int y = 0; y < r.h; ++y, row += stride)
        for (int x = 0; x < r.w; ++x)
            std::memcpy(row + x * 4, &word, 4);
}

} // namespace vesk

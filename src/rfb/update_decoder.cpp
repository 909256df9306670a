#include "rfb/update_decoder.h"

#include "rfb/rfb_errors.h"
#include "rfb/rfb_messages.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

constexpr qsizetype kMaxRead = RfbInbox::kLargestRead; // bytes a single raw row read may ask for

quint32 rgbaWord(quint32 rgb) {
    const std::uint8_t bytes[4] = {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255};
    quint32 word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// Fills h rows of w pixels, rows stride bytes apart, with the word; Width, when not 0, is w known at
// compile time, which lets the compiler write each row in a few wide stores.
template <int Width> void fillRows(std::uint8_t* row, std::size_t stride, int w, int h, quint32 word) {
    const int count = Width ? Width : w;
    for (int y = 0; y < h; ++y, row += stride)
        for (int x = 0; x < count; ++x)
            std::memcpy(row + x * 4, &word, 4);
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
    HextileTiles tiles{rect, rect.x, rect.y};
    qsizetype need = 1;
    // Nearly always whole tiles are at hand and each is one pass over its bytes; a tile that is cut off
    // is awaited field by field.
    while (!tiles.done()) {
        const RfbView at = co_await _from.peek(need);
        const qsizetype used = hextileTiles(tiles, at, need);
        _from.consume(used);
    }
    _frameBuffer.advanceVersion();
    _frameBuffer.markDirty(rect);
}

qsizetype RfbUpdateDecoder::hextileTiles(HextileTiles& tiles, RfbView at, qsizetype& need) {
    qsizetype used = 0;
    for (; !tiles.done(); tiles.next()) {
        const RfbView rest = at.subspan(std::size_t(used));
        const qsizetype length = rest.empty() ? 1 : hextileTile(tiles.tile(), rest);
        if (length > qsizetype(rest.size())) {
            need = length;
            break;
        }
        used += length;
    }
    return used;
}

// Fields in wire order: the U8 mask; with mask bit 1 (raw) the tile's pixels and nothing else; otherwise
// the background (bit 2) and the foreground (bit 4), one pixel each; with bit 8 a U8 count of
// subrectangles, each its own pixel (bit 16) then a U8 x and y and a U8 width - 1 and height - 1.
qsizetype RfbUpdateDecoder::hextileTile(RfbRect tile, RfbView at) {
    const int n = _format.bytesPerPixel();
    const qsizetype have = qsizetype(at.size());
    const int mask = at[0];
    // Tiles wholly inside the picture, nearly all of them, are written without clamping.
    const bool inside = tile.x + tile.w <= _frameBuffer.width() && tile.y + tile.h <= _frameBuffer.height();
    if (mask & 1) {
        const qsizetype end = 1 + qsizetype(tile.w) * tile.h * n;
        if (have >= end) storeTile(tile, at.subspan(1), inside);
        return end;
    }
    const qsizetype foregroundAt = 1 + (mask & 2 ? n : 0);
    const qsizetype countAt = foregroundAt + (mask & 4 ? n : 0);
    const qsizetype subrectsAt = countAt + (mask & 8 ? 1 : 0);
    for (const qsizetype fieldEnd : {foregroundAt, countAt, subrectsAt})
        if (have < fieldEnd) return fieldEnd;
    const int count = mask & 8 ? at[countAt] : 0;
    const bool coloured = mask & 16;
    const int each = coloured ? n + 2 : 2;
    const qsizetype end = subrectsAt + qsizetype(count) * each;
    if (have < end) return end;

    if (mask & 2) _background = pixelAt(at, 1);
    if (mask & 4) _foreground = pixelAt(at, foregroundAt);
    fill(tile, rgbaWord(_background), inside);
    if (count == 0) return end;
    // A text tile holds dozens of small subrectangles: inside the picture each is filled straight from the
    // tile's first pixel.
    const std::size_t stride = std::size_t(_frameBuffer.width()) * 4;
    std::uint8_t* const origin =
        inside ? _frameBuffer.pixels().data() + tile.y * stride + std::size_t(tile.x) * 4 : nullptr;
    const quint32 foreground = rgbaWord(_foreground);
    for (qsizetype i = subrectsAt; i < end; i += each) {
        const int xy = at[i + each - 2];
        const int wh = at[i + each - 1];
        const int sx = xy >> 4, sy = xy & 15;
        // Cut at the tile's own edges.
        const int sw = std::min((wh >> 4) + 1, tile.w - sx);
        const int sh = std::min((wh & 15) + 1, tile.h - sy);
        if (sw <= 0 || sh <= 0) continue;
        const quint32 word = coloured ? rgbaWord(pixelAt(at, i)) : foreground;
        if (origin)
            fillRows<0>(origin + sy * stride + std::size_t(sx) * 4, stride, sw, sh, word);
        else
            fill({tile.x + sx, tile.y + sy, sw, sh}, word, false);
    }
    return end;
}

void RfbUpdateDecoder::storeTile(RfbRect tile, RfbView wire, bool inside) {
    const int n = _format.bytesPerPixel();
    if (inside && _standard) {
        const std::size_t stride = std::size_t(_frameBuffer.width()) * 4;
        std::uint8_t* out = _frameBuffer.pixels().data() + tile.y * stride + std::size_t(tile.x) * 4;
        for (int row = 0; row < tile.h; ++row, out += stride)
            standardToRgba(wire.data() + row * tile.w * 4, out, tile.w);
        return;
    }
    for (int row = 0; row < tile.h; ++row)
        storeRow(tile.x, tile.y + row, tile.w, wire, qsizetype(row) * tile.w * n);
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

void RfbUpdateDecoder::fill(RfbRect rect, quint32 word, bool inside) {
    const RfbRect r = inside ? rect : rect.clampTo(_frameBuffer.width(), _frameBuffer.height());
    if (r.isEmpty()) return;
    const std::size_t stride = std::size_t(_frameBuffer.width()) * 4;
    std::uint8_t* row = _frameBuffer.pixels().data() + r.y * stride + std::size_t(r.x) * 4;
    // A whole tile's width, the background of nearly every tile, gets rows of a fixed length.
    if (r.w == kTile)
        fillRows<kTile>(row, stride, kTile, r.h, word);
    else
        fillRows<0>(row, stride, r.w, r.h, word);
}

} // namespace vesk

// The viewer's half of the rectangle encodings: reads one rectangle's payload from the connection and
// applies it to the viewer's frame buffer. Made by the viewer driver at the end of its handshake and
// used from its read loop only.
#pragma once

#include "rfb/frame_buffer.h"
#include "rfb/pixel_format.h"
#include "rfb/rfb_inbox.h"

#include <QCoro/QCoroTask>
#include <algorithm>

namespace vesk {

class RfbUpdateDecoder {
public:
    // Sizes beyond these are refused instead of allocated.
    static constexpr int kMaxSide = 16384;
    static constexpr qint64 kMaxBytes = qint64(256) * 1024 * 1024;

    RfbUpdateDecoder(RfbFrameBuffer& frameBuffer, RfbCursor cursor, PixelFormat pixelFormat);

    // Reads the payload of a rectangle whose header the caller has read. Fails with RfbProtocolError for
    // an encoding it does not know and with RfbClosed when the connection ends inside the payload.
    QCoro::Task<> apply(RfbRect rect, int encoding);

    // Fail with RfbProtocolError when a desktop of this size is more than the viewer will hold, or when
    // pixels in this format cannot be read back.
    static void checkSize(int width, int height);
    static void checkFormat(const PixelFormat& format);

private:
    QCoro::Task<> decodeRaw(RfbRect rect);
    static constexpr int kTile = 16;
    // A Hextile rectangle's tiles in wire order: rows of tiles from the top, each row from the left, the
    // last of a row or column smaller.
    struct HextileTiles {
        RfbRect rect;
        int x;
        int y;
        bool done() const { return rect.w <= 0 || y >= rect.y + rect.h; }
        RfbRect tile() const {
            return {x, y, std::min(kTile, rect.x + rect.w - x), std::min(kTile, rect.y + rect.h - y)};
        }
        void next() {
            x += kTile;
            if (x < rect.x + rect.w) return;
            x = rect.x;
            y += kTile;
        }
    };

    QCoro::Task<> decodeHextile(RfbRect rect);
    // Decodes every whole tile at hand from the next on and gives the bytes they took; need becomes the
    // bytes from there on that the next tile needs before it can go on.
    qsizetype hextileTiles(HextileTiles& tiles, RfbView at, qsizetype& need);
    // Decodes the tile whose bytes start at `at` when they are all there, and gives its length; otherwise
    // changes nothing and gives the end of the first field that is not all there yet.
    qsizetype hextileTile(RfbRect tile, RfbView at);
    // A tile's pixels as sent, row by row.
    void storeTile(RfbRect tile, RfbView wire, bool inside);
    // Pixels of one wire row piece, starting at (x, y); what falls outside the picture is dropped.
    void storeRow(int x, int y, int count, RfbView wire, qsizetype offset);
    // Fills with a pixel as stored (rgbaWord); inside: the caller knows the rectangle lies within the
    // picture.
    void fill(RfbRect rect, quint32 word, bool inside);
    // The packed colour of the wire pixel at offset.
    quint32 pixelAt(RfbView wire, qsizetype offset) const {
        if (!_standard) return _format.readRgb(wire, offset);
        const std::uint8_t* p = wire.data() + offset; // blue, green, red, 0
        return quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
    }

    RfbFrameBuffer& _frameBuffer;
    RfbCursor _from;
    PixelFormat _format;
    bool _standard;
    quint32 _background = 0;
    quint32 _foreground = 0;
};

} // namespace vesk

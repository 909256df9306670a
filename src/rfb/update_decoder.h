// The viewer's half of the rectangle encodings: reads one rectangle's payload from the connection and
// applies it to the viewer's frame buffer. Made by the viewer driver at the end of its handshake and
// used from its read loop only.
#pragma once

#include "rfb/frame_buffer.h"
#include "rfb/pixel_format.h"
#include "rfb/rfb_inbox.h"

#include <QCoro/QCoroTask>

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
    QCoro::Task<> decodeHextile(RfbRect rect);
    // Pixels of one wire row piece, starting at (x, y); what falls outside the picture is dropped.
    void storeRow(int x, int y, int count, RfbView wire, qsizetype offset);
    // inside: the caller knows the rectangle lies within the picture.
    void fill(RfbRect rect, quint32 rgb, bool inside);

    RfbFrameBuffer& _frameBuffer;
    RfbCursor _from;
    PixelFormat _format;
    bool _standard;
    quint32 _background = 0;
    quint32 _foreground = 0;
};

} // namespace vesk

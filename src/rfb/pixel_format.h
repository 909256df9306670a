// How a pixel value is laid out on the wire, with the conversions to and from packed 0xRRGGBB colours.
#pragma once

#include "rfb/rfb_wire.h"

#include <QByteArray>
#include <QString>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vesk {

class RfbWriter;

struct PixelFormat {
    int bitsPerPixel = 32;
    int depth = 24;
    bool bigEndian = false;
    bool trueColour = true;
    int redMax = 255;
    int greenMax = 255;
    int blueMax = 255;
    int redShift = 16;
    int greenShift = 8;
    int blueShift = 0;

    // 32 bits a pixel, bytes blue, green, red, 0 on the wire.
    static PixelFormat standard() { return {}; }
    // From the 16 wire bytes.
    static PixelFormat from(RfbView view);
    void write(RfbWriter& writer) const;

    bool isStandard() const { return *this == PixelFormat(); }
    int bytesPerPixel() const { return bitsPerPixel / 8; }

    // Why pixels in this format cannot be sent, or an empty text when they can: RFB allows 8, 16 and 32
    // bits per pixel. The conversions below handle any byte count all the same.
    QString unencodable() const;
    // Why pixels in this format cannot be read back, or an empty text when they can.
    QString undecodable() const;

    QByteArray encodePixel(quint32 rgb) const;
    // Writes the bytesPerPixel() bytes of rgb at out.
    void encodeInto(quint32 rgb, std::uint8_t* out) const;
    // The packed colour of the wire pixel at offset; the caller keeps offset + bytesPerPixel() in view.
    // A channel whose maximum is 0 reads as 0: such formats are refused before any pixel is read.
    quint32 readRgb(RfbView view, qsizetype offset) const;

    bool operator==(const PixelFormat&) const = default;
};

// The standard format's fast paths: count pixels between the frame buffer's red, green, blue, alpha
// bytes and the wire's blue, green, red, 0 (alpha 255 on the way in). Inline, since tiles convert only
// 16 pixels at a time.
namespace detail {
// Swaps the first and third byte of each 4-byte pixel and sets the fourth; written on 32-bit words so
// that the compiler vectorises it.
inline void swapRedBlue(const std::uint8_t* in, std::uint8_t* out, qsizetype count, quint32 fourth) {
    for (qsizetype i = 0; i < count; ++i) {
        if constexpr (std::endian::native == std::endian::little) {
            quint32 v;
            std::memcpy(&v, in + i * 4, 4);
            v = (v & 0xFF) << 16 | (v & 0xFF00) | ((v >> 16) & 0xFF) | fourth << 24;
            std::memcpy(out + i * 4, &v, 4);
        } else {
            const std::uint8_t* p = in + i * 4;
            std::uint8_t* q = out + i * 4;
            const std::uint8_t first = p[0];
            q[0] = p[2];
            q[1] = p[1];
            q[2] = first;
            q[3] = std::uint8_t(fourth);
        }
    }
}
} // namespace detail

inline void rgbaToStandard(const std::uint8_t* rgba, std::uint8_t* wire, qsizetype count) {
    detail::swapRedBlue(rgba, wire, count, 0);
}
inline void standardToRgba(const std::uint8_t* wire, std::uint8_t* rgba, qsizetype count) {
    detail::swapRedBlue(wire, rgba, count, 255);
}

} // namespace vesk

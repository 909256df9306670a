#include "rfb/pixel_format.h"

#include "rfb/rfb_writer.h"

namespace vesk {

namespace {

quint64 shiftLeft(quint64 v, int s) {
    return s > 63 ? 0 : v << s;
}
quint64 shiftRight(quint64 v, int s) {
    return s > 63 ? 0 : v >> s;
}

quint32 scaleOut(quint32 v, int max) {
    if (max == 255) return v;
    if (max == 65535) return v * 256;
    return v * quint32(max) / 255;
}

quint32 scaleIn(quint64 raw, int max, int shift) {
    const int bits = std::bit_width(quint32(max));
    if (bits == 0) return 0;
    const quint32 mask = (quint32(1) << bits) - 1;
    const auto v = quint32(shiftRight(raw, shift) & mask);
    if (bits == 8) return v;
    if (bits > 8) return v >> (bits - 8);
    return v * 255 / mask;
}

} // namespace

PixelFormat PixelFormat::from(RfbView v) {
    PixelFormat f;
    f.bitsPerPixel = v[0];
    f.depth = v[1];
    f.bigEndian = v[2] != 0;
    f.trueColour = v[3] != 0;
    f.redMax = v[4] << 8 | v[5];
    f.greenMax = v[6] << 8 | v[7];
    f.blueMax = v[8] << 8 | v[9];
    f.redShift = v[10];
    f.greenShift = v[11];
    f.blueShift = v[12];
    return f;
}

void PixelFormat::write(RfbWriter& w) const {
    w.u8(bitsPerPixel);
    w.u8(depth);
    w.u8(bigEndian ? 1 : 0);
    w.u8(trueColour ? 1 : 0);
    w.u16(redMax);
    w.u16(greenMax);
    w.u16(blueMax);
    w.u8(redShift);
    w.u8(greenShift);
    w.u8(blueShift);
    w.pad();
}

QString PixelFormat::unencodable() const {
    // RFB pixels are one, two or four bytes; the host's bound on unsent updates counts on that too.
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 32)
        return QStringLiteral("%1 bits per pixel").arg(bitsPerPixel);
    return {};
}

QString PixelFormat::undecodable() const {
    if (QString why = unencodable(); !why.isEmpty()) return why;
    if (redMax == 0 || greenMax == 0 || blueMax == 0)
        return QStringLiteral("channel maxima %1, %2, %3").arg(redMax).arg(greenMax).arg(blueMax);
    return {};
}

QByteArray PixelFormat::encodePixel(quint32 rgb) const {
    QByteArray out(bytesPerPixel(), Qt::Uninitialized);
    encodeInto(rgb, reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

void PixelFormat::encodeInto(quint32 rgb, std::uint8_t* out) const {
    const quint64 value = shiftLeft(scaleOut((rgb >> 16) & 0xFF, redMax), redShift) |
                          shiftLeft(scaleOut((rgb >> 8) & 0xFF, greenMax), greenShift) |
                          shiftLeft(scaleOut(rgb & 0xFF, blueMax), blueShift);
    const int n = bytesPerPixel();
    for (int i = 0; i < n; ++i)
        out[i] = std::uint8_t(shiftRight(value, (bigEndian ? n - 1 - i : i) * 8));
}

quint32 PixelFormat::readRgb(RfbView view, qsizetype offset) const {
    const int n = bytesPerPixel();
    const std::uint8_t* p = view.data() + offset;
    quint64 raw = 0;
    for (int i = 0; i < n; ++i) {
        if (bigEndian)
            raw = raw << 8 | p[i];
        else
            raw |= shiftLeft(p[i], i * 8);
    }
    return scaleIn(raw, redMax, redShift) << 16 | scaleIn(raw, greenMax, greenShift) << 8 |
           scaleIn(raw, blueMax, blueShift);
}

} // namespace vesk

#include "rfb/encoders.h"

#include "async/vesk_error.h"
#include "rfb/frame_buffer.h"
#include "rfb/pixel_format.h"
#include "rfb/rfb_messages.h"
#include "rfb/rfb_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vesk {

namespace {

constexpr int kTile = 16;
constexpr int kMaskRaw = 1;
constexpr int kMaskSolid = 2;
constexpr int kMaskTwoColours = 2 | 4 | 8; // background, foreground, subrectangles
constexpr int kMaxSubrects = 255;          // the count is one byte

// A pixel's colour in a form that compares cheaply: its first three bytes, alpha masked off.
constexpr quint32 kColourBits = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

quint32 colourKey(const std::uint8_t* p) {
    quint32 v;
    std::memcpy(&v, p, 4);
    return v & kColourBits;
}

quint32 keyToRgb(quint32 key) {
    if constexpr (std::endian::native == std::endian::little)
        return (key & 0xFF) << 16 | (key & 0xFF00) | ((key >> 16) & 0xFF);
    else
        return key >> 8;
}

// Appends w x h pixels starting at rgba (rows stride bytes apart) in format; returns the bytes written.
std::uint8_t* putPixels(std::uint8_t* out, const std::uint8_t* rgba, std::size_t stride, int w, int h,
                        const PixelFormat& format) {
    const int n = format.bytesPerPixel();
    const bool standard = format.isStandard();
    for (int row = 0; row < h; ++row, rgba += stride) {
        if (standard) {
            rgbaToStandard(rgba, out, w);
            out += std::size_t(w) * 4;
            continue;
        }
        for (int col = 0; col < w; ++col, out += n)
            format.encodeInto(keyToRgb(colourKey(rgba + col * 4)), out);
    }
    return out;
}

struct Run {
    std::uint8_t x, y, w, h;
};

struct TileScan {
    quint32 bg = 0;
    quint32 fg = 0;
    bool hasFg = false;
    bool raw = false;
    int count = 0;
    Run runs[kMaxSubrects + 1];
};

// Cuts the tile's rows into runs of one colour; the first colour other than the background becomes the
// foreground, and a third colour makes the tile raw.
void scanTile(TileScan& s, const std::uint8_t* base, std::size_t stride, int tw, int th) {
    s.bg = colourKey(base);
    for (int row = 0; row < th; ++row) {
        const std::uint8_t* line = base + row * stride;
        // Most rows of most tiles are background only; this check vectorises.
        quint32 differs = 0;
        for (int col = 0; col < tw; ++col)
            differs |= colourKey(line + col * 4) ^ s.bg;
        if (differs == 0) continue;
        int col = 0;
        while (col < tw) {
            const quint32 c = colourKey(line + col * 4);
            int end = col + 1;
            while (end < tw && colourKey(line + end * 4) == c)
                ++end;
            if (c != s.bg) {
                if (!s.hasFg) {
                    s.fg = c;
                    s.hasFg = true;
                } else if (c != s.fg) {
                    s.raw = true;
                    return;
                }
                s.runs[s.count++] = Run{std::uint8_t(col), std::uint8_t(row), std::uint8_t(end - col), 1};
                if (s.count > kMaxSubrects) {
                    s.raw = true;
                    return;
                }
            }
            col = end;
        }
    }
}

// Stacks runs of the same column span in consecutive rows into one subrectangle. The runs arrive in scan
// order, so the subrectangles come out sorted by y, then x.
int mergeRuns(const TileScan& s, Run* out) {
    int rowFirst[kTile + 1] = {};
    for (int i = 0, row = 0; row <= kTile; ++row) {
        while (i < s.count && s.runs[i].y < row)
            ++i;
        rowFirst[row] = i;
    }
    bool taken[kMaxSubrects + 1];
    std::fill_n(taken, s.count, false);
    int merged = 0;
    for (int i = 0; i < s.count; ++i) {
        if (taken[i]) continue;
        taken[i] = true;
        Run r = s.runs[i];
        for (int row = r.y + 1; row < kTile; ++row) {
            int found = -1;
            for (int j = rowFirst[row]; j < rowFirst[row + 1]; ++j) {
                if (!taken[j] && s.runs[j].x == r.x && s.runs[j].w == r.w) {
                    found = j;
                    break;
                }
            }
            if (found < 0) break;
            taken[found] = true;
            ++r.h;
        }
        out[merged++] = r;
    }
    return merged;
}

std::uint8_t* putTile(std::uint8_t* out, const std::uint8_t* base, std::size_t stride, int tw, int th,
                      const PixelFormat& format) {
    const int n = format.bytesPerPixel();
    TileScan scan;
    scanTile(scan, base, stride, tw, th);
    Run subrects[kMaxSubrects + 1];
    const int count = scan.raw || !scan.hasFg ? 0 : mergeRuns(scan, subrects);
    if (scan.raw || count > kMaxSubrects) {
        *out++ = kMaskRaw;
        return putPixels(out, base, stride, tw, th, format);
    }
    if (!scan.hasFg) {
        *out++ = kMaskSolid;
        format.encodeInto(keyToRgb(scan.bg), out);
        return out + n;
    }
    *out++ = kMaskTwoColours;
    format.encodeInto(keyToRgb(scan.bg), out);
    format.encodeInto(keyToRgb(scan.fg), out + n);
    out += 2 * n;
    *out++ = std::uint8_t(count);
    for (int i = 0; i < count; ++i) {
        *out++ = std::uint8_t(subrects[i].x * 16 + subrects[i].y);
        *out++ = std::uint8_t((subrects[i].w - 1) * 16 + (subrects[i].h - 1));
    }
    return out;
}

} // namespace

void writeRaw(RfbWriter& writer, const RfbFrameBuffer& frameBuffer, RfbRect rect, const PixelFormat& format) {
    const RfbRect r = rect.clampTo(frameBuffer.width(), frameBuffer.height());
    if (r.isEmpty()) return;
    const std::size_t stride = std::size_t(frameBuffer.width()) * 4;
    const std::uint8_t* origin = frameBuffer.pixels().data() + r.y * stride + std::size_t(r.x) * 4;
    putPixels(writer.extend(r.area() * format.bytesPerPixel()), origin, stride, r.w, r.h, format);
}

void writeHextile(RfbWriter& writer, const RfbFrameBuffer& frameBuffer, RfbRect rect,
                  const PixelFormat& format) {
    const RfbRect r = rect.clampTo(frameBuffer.width(), frameBuffer.height());
    if (r.isEmpty()) return;
    const int n = format.bytesPerPixel();
    // Room for the largest tile of either kind; the writer is cut back to what the tile used.
    const qsizetype worstTile = 1 + std::max(kTile * kTile * n, 2 * n + 1 + 2 * kMaxSubrects);
    const std::size_t stride = std::size_t(frameBuffer.width()) * 4;
    const std::uint8_t* pixels = frameBuffer.pixels().data();
    for (int ty = r.y; ty < r.y + r.h; ty += kTile) {
        const int th = std::min(kTile, r.y + r.h - ty);
        for (int tx = r.x; tx < r.x + r.w; tx += kTile) {
            const int tw = std::min(kTile, r.x + r.w - tx);
            const qsizetype start = writer.size();
            std::uint8_t* begin = writer.extend(worstTile);
            const std::uint8_t* end =
                putTile(begin, pixels + ty * stride + std::size_t(tx) * 4, stride, tw, th, format);
            writer.truncate(start + (end - begin));
        }
    }
}

void writeRectangle(RfbWriter& writer, const RfbFrameBuffer& frameBuffer, const RfbRectangle& rectangle,
                    const PixelFormat& format) {
    rectangle.write(writer);
    switch (rectangle.encoding) {
    case RfbEncoding::raw:
        writeRaw(writer, frameBuffer, rectangle.rect, format);
        break;
    case RfbEncoding::hextile:
        writeHextile(writer, frameBuffer, rectangle.rect, format);
        break;
    case RfbEncoding::desktopSize: // the header is all
        break;
    default:
        throw VeskError(QStringLiteral("this host has no encoder for ") %
                        RfbEncoding::name(rectangle.encoding));
    }
}

} // namespace vesk

#include "desktop_frame.h"

#include <algorithm>

namespace vesk::bench {

namespace {

struct Painter {
    RfbFrameBuffer& fb;

    void pixel(int x, int y, quint32 rgb) {
        std::uint8_t* p = fb.pixels().data() + (std::size_t(y) * fb.width() + x) * 4;
        p[0] = std::uint8_t(rgb >> 16);
        p[1] = std::uint8_t(rgb >> 8);
        p[2] = std::uint8_t(rgb);
        p[3] = 255;
    }
    void rect(RfbRect r, quint32 rgb) {
        const RfbRect c = r.clampTo(fb.width(), fb.height());
        for (int y = c.y; y < c.y + c.h; ++y)
            for (int x = c.x; x < c.x + c.w; ++x)
                pixel(x, y, rgb);
    }
    // Lines of 7 x 12 glyph cells, each a fixed pseudo-random pattern of strokes.
    void text(RfbRect area, quint32 ink) {
        quint32 state = 12345;
        auto next = [&state] { return state = state * 1103515245u + 12345u; };
        for (int line = area.y + 4; line + 12 < area.y + area.h; line += 18) {
            const int length = int(next() >> 8) % (area.w / 7);
            for (int c = 0; c < length; ++c) {
                if (next() % 7 == 0) continue; // a space
                const quint32 glyph = next();
                for (int gy = 0; gy < 12; ++gy)
                    for (int gx = 0; gx < 6; ++gx)
                        if ((glyph >> ((gy * 3 + gx) % 31)) & 1 && (gx == 0 || gy % 5 == 0 || gx == 5))
                            pixel(area.x + 4 + c * 7 + gx, line + gy, ink);
            }
        }
    }
};

} // namespace

void paintDesktop(RfbFrameBuffer& fb) {
    Painter p{fb};
    p.rect({0, 0, fb.width(), fb.height()}, 0x2D5F8B);       // wallpaper
    p.rect({0, fb.height() - 40, fb.width(), 40}, 0x202020); // task bar
    // An editor window.
    p.rect({120, 80, 900, 760}, 0xFFFFFF);
    p.rect({120, 80, 900, 30}, 0x3C3C3C);
    p.text({120, 110, 900, 730}, 0x000000);
    // A browser window with a photo in it.
    p.rect({1080, 140, 760, 700}, 0xF4F4F4);
    p.rect({1080, 140, 760, 30}, 0x3C3C3C);
    p.text({1080, 560, 760, 280}, 0x333333);
    quint32 noise = 99;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 700; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const quint32 r = std::min(255, x * 255 / 700 + int(noise >> 29));
            const quint32 g = std::min(255, y * 255 / 360 + int((noise >> 26) & 7));
            const quint32 b = (x + y) / 5 % 256;
            p.pixel(1110 + x, 185 + y, r << 16 | g << 8 | b);
        }
}

void paintNoise(RfbFrameBuffer& fb, quint32 seed) {
    Painter p{fb};
    for (int y = 0; y < fb.height(); ++y)
        for (int x = 0; x < fb.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            p.pixel(x, y, seed >> 8);
        }
}

} // namespace vesk::bench

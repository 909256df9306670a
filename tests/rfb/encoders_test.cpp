#include "rfb/encoders.h"
#include "rfb/frame_buffer.h"
#include "rfb/pixel_format.h"
#include "rfb/rfb_writer.h"
#include "rfb_test_support.h"

#include <gtest/gtest.h>

using namespace vesk;
using vesk::test::hex;

namespace {

void paint(RfbFrameBuffer& fb, RfbRect r, quint32 rgb) {
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            std::uint8_t* p = fb.pixels().data() + (std::size_t(y) * fb.width() + x) * 4;
            p[0] = std::uint8_t(rgb >> 16);
            p[1] = std::uint8_t(rgb >> 8);
            p[2] = std::uint8_t(rgb);
            p[3] = 255;
        }
}

QByteArray hextile(const RfbFrameBuffer& fb, RfbRect r, const PixelFormat& f = PixelFormat::standard()) {
    RfbWriter w;
    writeHextile(w, fb, r, f);
    return w.take();
}

QByteArray raw(const RfbFrameBuffer& fb, RfbRect r, const PixelFormat& f = PixelFormat::standard()) {
    RfbWriter w;
    writeRaw(w, fb, r, f);
    return w.take();
}

const QByteArray kBlack = hex("00 00 00 00");
const QByteArray kWhite = hex("FF FF FF 00");

TEST(WriteRaw, StandardPixelsAreBlueGreenRedZero) {
    RfbFrameBuffer fb(2, 1);
    paint(fb, {0, 0, 1, 1}, 0xFF0000);
    paint(fb, {1, 0, 1, 1}, 0x0000FF);
    EXPECT_EQ(raw(fb, {0, 0, 2, 1}), hex("00 00 FF 00 FF 00 00 00"));
    EXPECT_EQ(raw(fb, {1, 0, 5, 5}), hex("FF 00 00 00")) << "the rectangle is clamped first";
    EXPECT_EQ(raw(fb, {2, 0, 1, 1}), QByteArray());
}

TEST(WriteRaw, OtherFormatsGoPixelByPixel) {
    PixelFormat f16;
    f16.bitsPerPixel = 16;
    f16.depth = 16;
    f16.redMax = 31;
    f16.greenMax = 63;
    f16.blueMax = 31;
    f16.redShift = 11;
    f16.greenShift = 5;
    f16.blueShift = 0;
    RfbFrameBuffer fb(3, 1);
    paint(fb, {0, 0, 1, 1}, 0xFF0000);
    paint(fb, {1, 0, 1, 1}, 0x00FF00);
    paint(fb, {2, 0, 1, 1}, 0xFFFFFF);
    EXPECT_EQ(raw(fb, {0, 0, 3, 1}, f16), hex("00 F8 E0 07 FF FF"));
}

TEST(WriteHextile, TilesGoRowByRowWithSmallerEdges) {
    RfbFrameBuffer fb(50, 30);
    const RfbRect tiles[] = {{5, 7, 16, 16}, {21, 7, 16, 16}, {37, 7, 8, 16},
                             {5, 23, 16, 4}, {21, 23, 16, 4}, {37, 23, 8, 4}};
    QByteArray expected;
    quint32 colour = 0x102030;
    for (const RfbRect& t : tiles) {
        paint(fb, t, colour);
        expected += hex("02") + PixelFormat::standard().encodePixel(colour);
        colour += 0x010101;
    }
    EXPECT_EQ(hextile(fb, {5, 7, 40, 20}), expected);
}

TEST(WriteHextile, TwoColourTiles) {
    RfbFrameBuffer single(16, 16);
    paint(single, {3, 5, 1, 1}, 0xFFFFFF);
    EXPECT_EQ(hextile(single, {0, 0, 16, 16}), hex("0E") + kBlack + kWhite + hex("01 35 00"));

    RfbFrameBuffer line(16, 16);
    paint(line, {4, 0, 2, 16}, 0xFFFFFF);
    EXPECT_EQ(hextile(line, {0, 0, 16, 16}), hex("0E") + kBlack + kWhite + hex("01 40 1F"));

    // The top-left pixel is the background even when it is the minority colour.
    RfbFrameBuffer minority(16, 16);
    paint(minority, {0, 0, 16, 16}, 0xFFFFFF);
    paint(minority, {0, 0, 1, 1}, 0x000000);
    EXPECT_EQ(hextile(minority, {0, 0, 16, 16}), hex("0E") + kBlack + kWhite + hex("02 10 E0 01 FE"));

    // Runs that touch but differ in span stay apart.
    RfbFrameBuffer steps(16, 16);
    paint(steps, {2, 0, 3, 2}, 0xFFFFFF);
    paint(steps, {2, 2, 4, 1}, 0xFFFFFF);
    EXPECT_EQ(hextile(steps, {0, 0, 16, 16}), hex("0E") + kBlack + kWhite + hex("02 20 21 22 30"));
}

TEST(WriteHextile, SolidCheckerboardAndThreeColourTiles) {
    RfbFrameBuffer solid(16, 16);
    paint(solid, {0, 0, 16, 16}, 0x123456);
    EXPECT_EQ(hextile(solid, {0, 0, 16, 16}), hex("02 56 34 12 00"));

    RfbFrameBuffer board(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = (y + 1) % 2; x < 16; x += 2)
            paint(board, {x, y, 1, 1}, 0xFFFFFF);
    const QByteArray checker = hextile(board, {0, 0, 16, 16});
    ASSERT_EQ(checker.size(), 1 + 4 + 4 + 1 + 256);
    EXPECT_EQ(checker.left(10), hex("0E") + kBlack + kWhite + hex("80"));
    EXPECT_EQ(checker.mid(10, 4), hex("10 00 30 00")) << "runs of (1,0) and (3,0) first";

    RfbFrameBuffer three(16, 16);
    paint(three, {0, 0, 16, 16}, 0x111111);
    paint(three, {1, 1, 1, 1}, 0x222222);
    paint(three, {2, 2, 1, 1}, 0x333333);
    EXPECT_EQ(hextile(three, {0, 0, 16, 16}), hex("01") + raw(three, {0, 0, 16, 16}));
}

TEST(WriteHextile, AlphaIsNotAColour) {
    RfbFrameBuffer fb(16, 16);
    paint(fb, {0, 0, 16, 16}, 0x445566);
    fb.pixels()[7 * 4 + 3] = 0; // same colour, other alpha
    EXPECT_EQ(hextile(fb, {0, 0, 16, 16}), hex("02 66 55 44 00"));
}

} // namespace

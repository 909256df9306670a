/*
 * Tests PixelFormat's 16-byte wire form, its conversion of a 0xRRGGBB colour to pixel bytes and
 * back, and the texts that say why a format cannot carry pixels. format() sets depth to bits per
 * pixel and leaves every other unnamed field at its default.
 */
#include "rfb/pixel_format.h"
#include "rfb/rfb_writer.h"
#include "rfb_test_support.h"

#include <gtest/gtest.h>

using namespace vesk;
using vesk::test::hex;
using vesk::test::viewOf;

namespace {

PixelFormat format(int bpp, bool bigEndian, int rMax, int gMax, int bMax, int rShift, int gShift,
                   int bShift) {
    PixelFormat f;
    f.bitsPerPixel = bpp;
    f.depth = bpp;
    f.bigEndian = bigEndian;
    f.redMax = rMax;
    f.greenMax = gMax;
    f.blueMax = bMax;
    f.redShift = rShift;
    f.greenShift = gShift;
    f.blueShift = bShift;
    return f;
}

TEST(PixelFormat, StandardWireFormRoundTrips) {
    RfbWriter w;
    PixelFormat::standard().write(w);
    const QByteArray bytes = w.take();
    // 32 bits, depth 24, little-endian, true colour, maxima 255, shifts 16, 8 and 0, then three
    // zero padding bytes.
    EXPECT_EQ(bytes, hex("20 18 00 01 00 FF 00 FF 00 FF 10 08 00 00 00 00"));
    EXPECT_TRUE(PixelFormat::from(viewOf(bytes)).isStandard());

    // Flags 07 and 09 both read as true, and the padding AA BB CC is not kept, as the equality
    // below shows.
    const QByteArray odd = hex("10 10 07 09 00 1F 00 3F 00 1F 0B 05 00 AA BB CC");
    const PixelFormat f = PixelFormat::from(viewOf(odd));
    EXPECT_TRUE(f.bigEndian);
    EXPECT_TRUE(f.trueColour);
    EXPECT_FALSE(f.isStandard());
    EXPECT_EQ(f, format(16, true, 31, 63, 31, 11, 5, 0));
}

TEST(PixelFormat, ConvertsBothWays) {
    struct Case {
        const char* name;
        PixelFormat format;
        quint32 rgb;
        const char* wire;
        quint32 back;
    } cases[] = {
        {"standard", PixelFormat::standard(), 0x112233, "33 22 11 00", 0x112233},
        {"16-bit little-endian white", format(16, false, 31, 63, 31, 11, 5, 0), 0xFFFFFF, "FF FF", 0xFFFFFF},
        {"16-bit big-endian red", format(16, true, 31, 63, 31, 11, 5, 0), 0xFF0000, "F8 00", 0xFF0000},
        {"8-bit pure red", format(8, false, 7, 7, 3, 0, 3, 6), 0xFF0000, "07", 0xFF0000},
        {"24-bit big-endian", format(24, true, 255, 255, 255, 16, 8, 0), 0x123456, "12 34 56", 0x123456},
        {"24-bit little-endian", format(24, false, 255, 255, 255, 16, 8, 0), 0x123456, "56 34 12", 0x123456},
        {"16-bit channels", format(32, false, 65535, 0, 0, 0, 16, 16), 0x800000, "00 80 00 00", 0x800000},
        {"shift past 63 drops the channel", format(32, false, 255, 255, 255, 200, 8, 0), 0xFF1122,
         "22 11 00 00", 0x001122},
    };
    // Worked case, 16-bit big-endian red: 255 scales to 31, and shifted left 11 it gives 0xF800,
    // written high byte first as F8 00. With a red shift of 200 the red channel is lost, so
    // 0xFF1122 returns as 0x001122.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.format.encodePixel(c.rgb), hex(c.wire));
        EXPECT_EQ(c.format.readRgb(viewOf(hex(c.wire)), 0), c.back);
    }
}

TEST(PixelFormat, ReadScalesByTheMaximumsBitLength) {
    const PixelFormat f = format(16, false, 31, 63, 31, 11, 5, 0);
    // red field 16 of 31 reads as 131
    EXPECT_EQ(f.readRgb(viewOf(hex("00 80")), 0) >> 16, 131u);
    EXPECT_EQ(f.readRgb(viewOf(hex("AA 00 80")), 1) >> 16, 131u) << "the offset is honoured";
}

TEST(PixelFormat, FormatsThatCannotCarryPixels) {
    EXPECT_TRUE(PixelFormat::standard().undecodable().isEmpty());
    // Only 8, 16 and 32 bits per pixel can be encoded; any other width is named in the text.
    for (int bits : {0, 4, 24, 31, 255})
        EXPECT_EQ(format(bits, false, 255, 255, 255, 16, 8, 0).unencodable(),
                  QStringLiteral("%1 bits per pixel").arg(bits));
    for (int bits : {8, 16, 32})
        EXPECT_TRUE(format(bits, false, 255, 255, 255, 16, 8, 0).unencodable().isEmpty());
    EXPECT_EQ(format(4, false, 255, 255, 255, 16, 8, 0).encodePixel(0xFFFFFF), QByteArray());
    EXPECT_EQ(format(32, false, 0, 255, 255, 16, 8, 0).undecodable(),
              QStringLiteral("channel maxima 0, 255, 255"));
    // A zero maximum stops decoding but not encoding.
    EXPECT_TRUE(format(32, false, 0, 255, 255, 16, 8, 0).unencodable().isEmpty());
    // The widest format a peer can name still converts without reaching past its bytes.
    const PixelFormat wide = format(255, true, 65535, 65535, 65535, 255, 255, 255);
    const QByteArray bytes = wide.encodePixel(0xFFFFFF);
    EXPECT_EQ(bytes.size(), 31);
    EXPECT_EQ(wide.readRgb(viewOf(bytes), 0), 0u);
}

} // namespace

#include "rfb/encoders.h"
#include "rfb/rfb_errors.h"
#include "rfb/rfb_writer.h"
#include "rfb/update_decoder.h"
#include "rfb_test_support.h"
#include "support/async_test.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

using namespace vesk;
using vesk::test::caught;
using vesk::test::hex;
using vesk::test::runAsync;
using vesk::test::runTurns;

namespace {

// A viewer-side picture and a decoder reading the bytes the test feeds.
struct Decoding {
    explicit Decoding(int w, int h, PixelFormat f = PixelFormat::standard())
        : fb(w, h), decoder(fb, RfbCursor(*inbox), f) {}
    void apply(RfbRect r, int encoding, const QByteArray& payload) {
        inbox->add(payload);
        runAsync(decoder.apply(r, encoding));
    }
    // red, green, blue, alpha of a pixel
    quint32 rgba(int x, int y) const {
        const std::uint8_t* p = fb.pixels().data() + (std::size_t(y) * fb.width() + x) * 4;
        return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
    }

    std::shared_ptr<RfbInbox> inbox = std::make_shared<RfbInbox>();
    RfbFrameBuffer fb;
    RfbUpdateDecoder decoder;
};

TEST(RfbUpdateDecoder, RawStoresOpaquePixels) {
    Decoding d(2, 1);
    d.apply({0, 0, 2, 1}, RfbEncoding::raw, hex("00 00 FF 00 FF 00 00 00"));
    EXPECT_EQ(d.rgba(0, 0), 0xFF0000FFu);
    EXPECT_EQ(d.rgba(1, 0), 0x0000FFFFu);
    EXPECT_EQ(d.fb.version(), 1);
    EXPECT_EQ(d.fb.damage(), RfbRect(0, 0, 2, 1));

    PixelFormat f16;
    f16.bitsPerPixel = 16;
    f16.redMax = f16.blueMax = 31;
    f16.greenMax = 63;
    f16.redShift = 11;
    f16.greenShift = 5;
    f16.blueShift = 0;
    Decoding small(2, 1, f16);
    small.apply({0, 0, 2, 1}, RfbEncoding::raw, hex("00 F8 E0 07"));
    EXPECT_EQ(small.rgba(0, 0), 0xFF0000FFu);
    EXPECT_EQ(small.rgba(1, 0), 0x00FF00FFu);
}

TEST(RfbUpdateDecoder, HextileColoursCarryOverAndSubrectsStayInTheirTile) {
    Decoding d(40, 16);
    // Tile 1 sets a green background; tile 2 (mask 0) repeats it; the last, 8 wide, gets a white
    // 8 x 8 subrectangle from column 4 that is cut at the tile's edge.
    d.apply({0, 0, 40, 16}, RfbEncoding::hextile,
            hex("02 00 FF 00 00"
                "00"
                "0C FF FF FF 00 01 40 77"));
    EXPECT_EQ(d.rgba(0, 0), 0x00FF00FFu);
    EXPECT_EQ(d.rgba(20, 5), 0x00FF00FFu);
    EXPECT_EQ(d.rgba(35, 0), 0x00FF00FFu);
    EXPECT_EQ(d.rgba(36, 0), 0xFFFFFFFFu);
    EXPECT_EQ(d.rgba(39, 7), 0xFFFFFFFFu);
    EXPECT_EQ(d.rgba(36, 8), 0x00FF00FFu);
    EXPECT_EQ(d.fb.version(), 1);
    EXPECT_EQ(d.inbox->unread(), 0);
}

TEST(RfbUpdateDecoder, HextileSubrectangleMasks) {
    Decoding d(16, 16);
    d.apply({0, 0, 16, 16}, RfbEncoding::hextile, hex("0E 00 00 00 00 FF FF FF 00 01 40 1F"));
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(d.rgba(3, y), 0x000000FFu);
        EXPECT_EQ(d.rgba(4, y), 0xFFFFFFFFu);
        EXPECT_EQ(d.rgba(5, y), 0xFFFFFFFFu);
        EXPECT_EQ(d.rgba(6, y), 0x000000FFu);
    }
    // Mask 30: every subrectangle brings its own colour.
    d.apply({0, 0, 16, 16}, RfbEncoding::hextile,
            hex("1E 00 00 00 00 FF FF FF 00 02  00 00 FF 00 00 00  FF 00 00 00 FF 00"));
    EXPECT_EQ(d.rgba(0, 0), 0xFF0000FFu);
    EXPECT_EQ(d.rgba(15, 15), 0x0000FFFFu);
    EXPECT_EQ(d.rgba(4, 4), 0x000000FFu);
    // The foreground of an earlier tile is used when a tile names none.
    d.apply({0, 0, 16, 16}, RfbEncoding::hextile, hex("0A 00 00 00 00 01 88 00"));
    EXPECT_EQ(d.rgba(8, 8), 0xFFFFFFFFu);
    EXPECT_EQ(d.fb.version(), 3);
}

// A host's 70 x 37 picture with flat areas, two-colour stripes and a noisy corner, so that Hextile meets
// every kind of tile and partial ones at the right and bottom edges.
RfbFrameBuffer hostPicture() {
    RfbFrameBuffer host(70, 37);
    std::uint8_t* p = host.pixels().data();
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 70; ++x, p += 4) {
            const quint32 rgb =
                x < 30 ? 0x204060 : (y < 20 ? ((x / 3 + y) % 2 ? 0xFFFFFF : 0x000000) : x * 7919u * y);
            p[0] = std::uint8_t(rgb >> 16);
            p[1] = std::uint8_t(rgb >> 8);
            p[2] = std::uint8_t(rgb);
            p[3] = 255;
        }
    return host;
}

QByteArray hextileOf(const RfbFrameBuffer& picture) {
    RfbWriter w;
    writeHextile(w, picture, {0, 0, picture.width(), picture.height()}, PixelFormat::standard());
    return w.take();
}

TEST(RfbUpdateDecoder, HextileRoundTripsTheEncoder) {
    const RfbFrameBuffer host = hostPicture();
    Decoding d(70, 37);
    d.apply({0, 0, 70, 37}, RfbEncoding::hextile, hextileOf(host));
    EXPECT_EQ(std::memcmp(d.fb.pixels().data(), host.pixels().data(), host.pixels().size()), 0);
}

// The encoder's bytes arriving in pieces of every size: tiles cut anywhere are awaited and decoded whole.
// Each piece comes after a turn of the event loop, in which the decoder takes what it was waiting for;
// once every byte is in, a decoder that still waits has stopped taking bytes.
TEST(RfbUpdateDecoder, HextileArrivingInPieces) {
    const RfbFrameBuffer host = hostPicture();
    const QByteArray payload = hextileOf(host);
    for (const int piece : {1, 2, 3, 7, 64, 1000}) {
        SCOPED_TRACE(piece);
        Decoding d(70, 37);
        auto decoding = d.decoder.apply({0, 0, 70, 37}, RfbEncoding::hextile);
        for (qsizetype at = 0; at < payload.size(); at += piece) {
            d.inbox->add(payload.mid(at, piece));
            runTurns();
        }
        runAsync(std::move(decoding));
        EXPECT_EQ(std::memcmp(d.fb.pixels().data(), host.pixels().data(), host.pixels().size()), 0);
        EXPECT_EQ(d.fb.version(), 1);
        EXPECT_EQ(d.inbox->unread(), 0);
    }
}

// A stream that ends inside a tile fails with what the tile's current field still lacked, and leaves
// the rectangle unmarked.
TEST(RfbUpdateDecoder, AnEndInsideAHextileTile) {
    // Mask 30: background, foreground, one subrectangle with its own colour.
    const QByteArray tile = hex("1E  00 00 FF 00  FF 00 00 00  01  00 FF 00 00 12 34");
    const int fieldEnds[] = {1, 5, 9, 10, 16};
    for (int cut = 0; cut < tile.size(); ++cut) {
        SCOPED_TRACE(cut);
        Decoding d(16, 16);
        d.inbox->add(tile.left(cut));
        d.inbox->stop();
        const auto closed = caught<RfbClosed>([&] {
            runAsync(d.decoder.apply({0, 0, 16, 16}, RfbEncoding::hextile));
        });
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->missing(),
                  *std::upper_bound(std::begin(fieldEnds), std::end(fieldEnds), cut) - cut);
        EXPECT_EQ(d.fb.version(), 0);
        EXPECT_FALSE(d.fb.damage());
    }
    Decoding raw(16, 16);
    raw.inbox->add(hex("01") + QByteArray(100, '\0'));
    raw.inbox->stop();
    const auto closed = caught<RfbClosed>([&] {
        runAsync(raw.decoder.apply({0, 0, 16, 16}, RfbEncoding::hextile));
    });
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->missing(), 16 * 16 * 4 - 100);
}

TEST(RfbUpdateDecoder, CopyRectAndDesktopSize) {
    Decoding d(4, 2);
    d.apply({0, 0, 1, 1}, RfbEncoding::raw, hex("01 02 03 00"));
    d.apply({3, 1, 1, 1}, RfbEncoding::copyRect, hex("00 00 00 00"));
    EXPECT_EQ(d.rgba(3, 1), 0x030201FFu);
    EXPECT_EQ(d.fb.version(), 2);

    d.apply({0, 0, 4, 2}, RfbEncoding::desktopSize, {});
    EXPECT_EQ(d.fb.version(), 2) << "the same size changes nothing";
    EXPECT_EQ(d.rgba(0, 0), 0x030201FFu);
    d.apply({0, 0, 8, 3}, RfbEncoding::desktopSize, {});
    EXPECT_EQ(d.fb.width(), 8);
    EXPECT_EQ(d.fb.height(), 3);
    EXPECT_EQ(d.rgba(0, 0), 0u);
    EXPECT_EQ(d.fb.version(), 3);
}

TEST(RfbUpdateDecoder, RefusesWhatItCannotDecode) {
    Decoding d(4, 4);
    struct Case {
        RfbRect rect;
        int encoding;
        const char* message;
    } cases[] = {
        {{0, 0, 1, 1}, RfbEncoding::cursor, "the host sent Cursor, which this viewer cannot decode"},
        {{0, 0, 1, 1}, RfbEncoding::lastRect, "the host sent LastRect, which this viewer cannot decode"},
        {{0, 0, 1, 1}, 16, "the host sent encoding 16, which this viewer cannot decode"},
        {{0, 0, 16385, 10},
         RfbEncoding::desktopSize,
         "the host announced a 16385x10 desktop, larger than this viewer can hold"},
        {{0, 0, 10000, 10000},
         RfbEncoding::desktopSize,
         "the host announced a 10000x10000 desktop, larger than this viewer can hold"},
    };
    for (const auto& c : cases) {
        const auto error = caught<RfbProtocolError>([&] { runAsync(d.decoder.apply(c.rect, c.encoding)); });
        ASSERT_TRUE(error) << c.message;
        EXPECT_STREQ(error->what(), c.message);
    }
    EXPECT_EQ(d.fb.width(), 4);

    PixelFormat zero;
    zero.greenMax = 0;
    Decoding bad(2, 2, zero);
    const auto error = caught<RfbProtocolError>([&] {
        bad.apply({0, 0, 1, 1}, RfbEncoding::raw, hex("00 00 00 00"));
    });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(),
                 "the host announced a pixel format this viewer cannot decode (channel maxima 255, 0, 255)");
}

TEST(RfbUpdateDecoder, AnEndInsideThePayloadLeavesTheVersionAlone) {
    Decoding d(4, 4);
    d.inbox->add(hex("01 02 03 00 04 05 06 00"));
    d.inbox->stop();
    const auto closed = caught<RfbClosed>([&] { runAsync(d.decoder.apply({0, 0, 4, 1}, RfbEncoding::raw)); });
    ASSERT_TRUE(closed);
    EXPECT_EQ(d.fb.version(), 0);
    EXPECT_FALSE(d.fb.damage());
}

TEST(RfbUpdateDecoder, RectanglesPastTheEdgeKeepTheStreamInStep) {
    Decoding d(4, 2);
    // Raw 4x2 at (2, 1): only (2, 1) and (3, 1) are inside; all 8 pixels are read.
    d.apply({2, 1, 4, 2}, RfbEncoding::raw,
            hex("01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"
                "05 00 00 00 06 00 00 00 07 00 00 00 08 00 00 00"));
    EXPECT_EQ(d.rgba(2, 1), 0x000001FFu);
    EXPECT_EQ(d.rgba(3, 1), 0x000002FFu);
    EXPECT_EQ(d.inbox->unread(), 0);
    // A raw Hextile tile wholly outside the picture is read and dropped.
    QByteArray tile = hex("01") + QByteArray(16 * 16 * 4, '\x7F');
    d.apply({100, 100, 16, 16}, RfbEncoding::hextile, tile);
    EXPECT_EQ(d.inbox->unread(), 0);
    d.apply({0, 0, 1, 1}, RfbEncoding::raw, hex("09 00 00 00"));
    EXPECT_EQ(d.rgba(0, 0), 0x000009FFu);
}

} // namespace

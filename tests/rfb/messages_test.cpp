// Every message's layout against the bytes the protocol gives it, and its reader against its writer.
#include "rfb/rfb_errors.h"
#include "rfb/rfb_messages.h"
#include "rfb_test_support.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

using namespace vesk;
using vesk::test::caught;
using vesk::test::hex;
using vesk::test::runAsync;
using vesk::test::viewOf;

namespace {

// The message writes exactly the golden bytes, and its reader (or skip) takes back exactly what follows
// the type byte, giving the message again.
template <typename M> void expectLayout(const M& message, const char* golden) {
    // Failures name the golden text they came from.
    SCOPED_TRACE(golden);
    const QByteArray bytes = hex(golden);
    EXPECT_EQ(rfbBytes(message), bytes);
    RfbInbox inbox;
    // A message with a type constant is read after its type byte has been taken, so its reader
    // gets bytes.mid(1) and the first golden byte must equal M::type; other messages are read
    // whole.
    if constexpr (requires { M::type; }) {
        ASSERT_EQ(quint8(bytes[0]), quint8(M::type));
        inbox.add(bytes.mid(1));
    } else {
        inbox.add(bytes);
    }
    // A message with only skip is checked by the bytes it consumes, not by its value.
    if constexpr (requires(RfbCursor c) { M::read(c); })
        EXPECT_EQ(runAsync(M::read(RfbCursor(inbox))), message);
    else if constexpr (requires(RfbCursor c) { M::skip(c); })
        runAsync(M::skip(RfbCursor(inbox)));
    // Nothing is left over: the reader took every byte the writer produced.
    EXPECT_EQ(inbox.unread(), 0);
}

TEST(RfbMessages, HandshakeLayouts) {
    expectLayout(RfbSecurityTypes{hex("01")}, "01 01");
    expectLayout(RfbSecurityTypes{hex("02 01")}, "02 02 01");
    expectLayout(RfbSecurityChoice{1}, "00 00 00 01");
    expectLayout(RfbSecurityResult{0}, "00 00 00 00");
    expectLayout(RfbClientInit{false}, "00");
    // Width 4 and height 2, then the 16-byte pixel format, then the name as a 4-byte length of 4
    // followed by the bytes of desk.
    expectLayout(RfbServerInit{4, 2, PixelFormat::standard(), QStringLiteral("desk")},
                 "0004 0002  20 18 00 01 00FF 00FF 00FF 10 08 00 000000  00000004 6465736B");
}

TEST(RfbMessages, ViewerMessagesInThisSystemsNumbering) {
    expectLayout(
        RfbSetPixelFormat{PixelFormat::from(viewOf(hex("10 10 00 01 001F 003F 001F 0B 05 00 000000")))},
        "02 000000 10 10 00 01 001F 003F 001F 0B 05 00 000000");
    // A padding byte and a 16-bit count come first, then each encoding as a 4-byte signed number:
    // raw is 0 and hextile is 5.
    expectLayout(RfbSetEncodings{{RfbEncoding::raw, RfbEncoding::hextile}}, "03 00 0002 00000000 00000005");
    // desktopSize is -223, written in two's complement as FFFFFF21.
    expectLayout(RfbSetEncodings{{RfbEncoding::desktopSize}}, "03 00 0001 FFFFFF21");
    expectLayout(RfbSetEncodings{}, "03 00 0000");
    // 640 and 480 are 0x0280 and 0x01E0.
    expectLayout(RfbUpdateRequest{false, {0, 0, 640, 480}}, "04 00 0000 0000 0280 01E0");
    expectLayout(RfbUpdateRequest{true, {3, 4, 5, 6}}, "04 01 0003 0004 0005 0006");
    // The down flag comes first, then three zero bytes, then the keysym in four bytes.
    expectLayout(RfbKeyEvent{{0xFF0D, true}}, "05 01 000000 0000FF0D");
    expectLayout(RfbKeyEvent{{0x61, false}}, "05 00 000000 00000061");
    expectLayout(RfbPointerEvent{{0, 1079, 1}}, "06 00 01 0000 0437");
    expectLayout(RfbClientCutText{QStringLiteral("abc")}, "07 000000 00000003 616263");
}

TEST(RfbMessages, HostMessagesInRfcNumbering) {
    expectLayout(RfbFramebufferUpdate{2}, "00 00 0002");
    expectLayout(RfbRectangle{{0, 0, 8, 3}, RfbEncoding::desktopSize}, "0000 0000 0008 0003 FFFFFF21");
    expectLayout(RfbRectangle{{1, 2, 3, 4}, RfbEncoding::hextile}, "0001 0002 0003 0004 00000005");
    expectLayout(RfbCopyRect{8, 4}, "0008 0004");
    // First index 0 and count 2, then each colour as 16-bit red, green and blue.
    expectLayout(RfbSetColourMapEntries{0, {{0xFFFF, 0, 0}, {0, 0xFFFF, 0}}},
                 "01 00 0000 0002 FFFF 0000 0000 0000 FFFF 0000");
    expectLayout(RfbBell{}, "02");
    expectLayout(RfbServerCutText{QStringLiteral("hi")}, "03 000000 00000002 6869");
}

TEST(RfbMessages, SecurityTypesOffered) {
    EXPECT_TRUE((RfbSecurityTypes{hex("02 01")}).offers(RfbSecurityTypes::none));
    EXPECT_FALSE((RfbSecurityTypes{hex("02")}).offers(RfbSecurityTypes::none));
    // An empty list offers nothing.
    EXPECT_FALSE(RfbSecurityTypes{}.offers(RfbSecurityTypes::none));
    EXPECT_TRUE((RfbSetEncodings{{0, 5}}).lists(RfbEncoding::hextile));
    EXPECT_FALSE((RfbSetEncodings{{0, -223}}).lists(RfbEncoding::hextile));
}

// A stream that ends inside a message fails with the count of bytes its current field still lacked.
TEST(RfbMessages, AnEndInsideAMessageCountsWhatItsFieldLacked) {
    // body is what follows the type byte; the inbox is stopped after it, so the read fails instead
    // of waiting for more.
    struct Case {
        const char* name;
        QByteArray body;
        std::function<QCoro::Task<>(RfbCursor)> read;
        qint64 missing;
    } cases[] = {
        {"key event", hex("01 00"), [](RfbCursor c) -> QCoro::Task<> { co_await RfbKeyEvent::read(c); }, 6},
        {"encodings list", hex("00 0003 00000000 0000"),
         [](RfbCursor c) -> QCoro::Task<> { co_await RfbSetEncodings::read(c); }, 2},
        {"cut text", hex("000000 00000010 6162"),
         [](RfbCursor c) -> QCoro::Task<> { co_await RfbClientCutText::skip(c); }, 14},
        {"desktop name", hex("0004 0002 20 18 00 01 00FF 00FF 00FF 10 08 00 000000 00000004 64"),
         [](RfbCursor c) -> QCoro::Task<> { co_await RfbServerInit::read(c); }, 3},
    };
    // Worked cases: the encodings body holds padding, count 3, one whole encoding and 2 bytes of
    // the next, so 4 − 2 = 2 are missing. The cut text declares 0x10 = 16 bytes and holds 2, so 14
    // are missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RfbInbox inbox;
        inbox.add(c.body);
        inbox.stop();
        const auto closed = caught<RfbClosed>([&] { runAsync(c.read(RfbCursor(inbox))); });
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->missing(), c.missing);
    }
}

} // namespace

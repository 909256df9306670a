#include "rfb/rfb_messages.h"

#include "rfb/rfb_errors.h"
#include "rfb/update_decoder.h"

#include <algorithm>

namespace vesk {

static_assert(RfbServerInit::kMaxName <= RfbInbox::kLargestRead);

void RfbSecurityTypes::write(RfbWriter& w) const {
    w.u8(quint32(types.size()));
    w.bytes(types);
}

QCoro::Task<RfbSecurityTypes> RfbSecurityTypes::read(RfbCursor from) {
    const RfbView types = co_await from.bytes(co_await from.u8());
    co_return RfbSecurityTypes{
        QByteArray(reinterpret_cast<const char*>(types.data()), qsizetype(types.size()))};
}

QCoro::Task<RfbSecurityChoice> RfbSecurityChoice::read(RfbCursor from) {
    co_return RfbSecurityChoice{co_await from.u32()};
}

QCoro::Task<RfbSecurityResult> RfbSecurityResult::read(RfbCursor from) {
    co_return RfbSecurityResult{co_await from.u32()};
}

QCoro::Task<RfbClientInit> RfbClientInit::read(RfbCursor from) {
    co_return RfbClientInit{co_await from.u8() != 0};
}

void RfbServerInit::write(RfbWriter& w) const {
    w.u16(width);
    w.u16(height);
    format.write(w);
    w.text(name);
}

QCoro::Task<RfbServerInit> RfbServerInit::read(RfbCursor from) {
    RfbServerInit init;
    const RfbView size = co_await from.bytes(4);
    init.width = RfbCursor::decodeU16(size);
    init.height = RfbCursor::decodeU16(size.subspan(2));
    RfbUpdateDecoder::checkSize(init.width, init.height);
    init.format = PixelFormat::from(co_await from.bytes(16));
    RfbUpdateDecoder::checkFormat(init.format);
    const quint32 nameLength = co_await from.u32();
    if (nameLength > kMaxName)
        throw RfbProtocolError(
            QStringLiteral("the host announced a desktop name of %1 bytes, longer than this viewer accepts")
                .arg(nameLength));
    init.name = rfbText(co_await from.bytes(nameLength));
    co_return init;
}

void RfbSetPixelFormat::write(RfbWriter& w) const {
    w.u8(quint8(type));
    w.pad();
    format.write(w);
}

QCoro::Task<RfbSetPixelFormat> RfbSetPixelFormat::read(RfbCursor from) {
    co_await from.bytes(3);
    co_return RfbSetPixelFormat{PixelFormat::from(co_await from.bytes(16))};
}

bool RfbSetEncodings::lists(int encoding) const {
    return std::find(encodings.begin(), encodings.end(), encoding) != encodings.end();
}

void RfbSetEncodings::write(RfbWriter& w) const {
    w.u8(quint8(type));
    w.u8(0);
    w.u16(quint32(encodings.size()));
    for (const qint32 encoding : encodings)
        w.u32(encoding);
}

QCoro::Task<RfbSetEncodings> RfbSetEncodings::read(RfbCursor from) {
    co_await from.bytes(1);
    RfbSetEncodings message;
    const int count = co_await from.u16();
    message.encodings.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        message.encodings.push_back(co_await from.i32());
    co_return message;
}

void RfbUpdateRequest::write(RfbWriter& w) const {
    w.u8(quint8(type));
    w.u8(incremental ? 1 : 0);
    w.u16(rect.x);
    w.u16(rect.y);
    w.u16(rect.w);
    w.u16(rect.h);
}

QCoro::Task<RfbUpdateRequest> RfbUpdateRequest::read(RfbCursor from) {
    const RfbView body = co_await from.bytes(kBody);
    co_return RfbUpdateRequest{body[0] != 0,
                               {RfbCursor::decodeU16(body.subspan(1)), RfbCursor::decodeU16(body.subspan(3)),
                                RfbCursor::decodeU16(body.subspan(5)),
                                RfbCursor::decodeU16(body.subspan(7))}};
}

void RfbKeyEvent::write(RfbWriter& w) const {
    w.u8(quint8(type));
    w.u8(key.down ? 1 : 0);
    w.pad();
    w.u32(key.keysym);
}

QCoro::Task<RfbKeyEvent> RfbKeyEvent::read(RfbCursor from) {
    const RfbView body = co_await from.bytes(kBody);
    co_return RfbKeyEvent{{.keysym = RfbCursor::decodeU32(body.subspan(4)), .down = body[0] != 0}};
}

void RfbPointerEvent::write(RfbWriter& w) const {
    w.u8(quint8(type));
    w.u8(0);
    w.u8(pointer.buttons);
    w.u16(pointer.x);
    w.u16(pointer.y);
}

QCoro::Task<RfbPointerEvent> RfbPointerEvent::read(RfbCursor from) {
    const RfbView body = co_await from.bytes(kBody);
    co_return RfbPointerEvent{{.x = RfbCursor::decodeU16(body.subspan(2)),
                               .y = RfbCursor::decodeU16(body.subspan(4)),
                               .buttons = body[1]}};
}

template <auto Type> void RfbCutText<Type>::write(RfbWriter& w) const {
    w.u8(quint8(type));
    w.pad();
    w.text(text);
}

template <auto Type> QCoro::Task<> RfbCutText<Type>::skip(RfbCursor from) {
    co_await from.bytes(3);
    co_await from.skip(co_await from.u32());
}

template struct RfbCutText<RfbClientMessage::clientCutText>;
template struct RfbCutText<RfbServerMessage::serverCutText>;

void RfbFramebufferUpdate::write(RfbWriter& w) const {
    w.u8(quint8(type));
    w.u8(0);
    w.u16(rectangles);
}

QCoro::Task<RfbFramebufferUpdate> RfbFramebufferUpdate::read(RfbCursor from) {
    co_await from.bytes(1);
    co_return RfbFramebufferUpdate{co_await from.u16()};
}

void RfbRectangle::write(RfbWriter& w) const {
    w.u16(rect.x);
    w.u16(rect.y);
    w.u16(rect.w);
    w.u16(rect.h);
    w.u32(encoding);
}

QCoro::Task<RfbRectangle> RfbRectangle::read(RfbCursor from) {
    const RfbView header = co_await from.bytes(12);
    co_return RfbRectangle{{RfbCursor::decodeU16(header), RfbCursor::decodeU16(header.subspan(2)),
                            RfbCursor::decodeU16(header.subspan(4)), RfbCursor::decodeU16(header.subspan(6))},
                           RfbCursor::decodeI32(header.subspan(8))};
}

void RfbCopyRect::write(RfbWriter& w) const {
    w.u16(x);
    w.u16(y);
}

QCoro::Task<RfbCopyRect> RfbCopyRect::read(RfbCursor from) {
    const int x = co_await from.u16();
    co_return RfbCopyRect{x, co_await from.u16()};
}

void RfbSetColourMapEntries::write(RfbWriter& w) const {
    w.u8(quint8(type));
    w.u8(0);
    w.u16(first);
    w.u16(quint32(colours.size()));
    for (const auto& colour : colours)
        for (const quint16 channel : colour)
            w.u16(channel);
}

QCoro::Task<> RfbSetColourMapEntries::skip(RfbCursor from) {
    co_await from.bytes(3);
    co_await from.skip(qint64(co_await from.u16()) * 6);
}

} // namespace vesk

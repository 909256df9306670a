// Every message of the remote framebuffer protocol as this system speaks it, each layout written once.
// A message's write appends all of it, its type byte included, to a writer; its read takes the rest from
// a cursor once the reading driver has read the type byte and dispatched on it (the handshake's
// messages have no type byte). Reads await exactly the fields in wire order, so that a stream that ends
// inside a message ends with the count of bytes its current field still lacked. Both drivers, the tests,
// the fuzz seeds and the benchmarks build and read messages only through these.
#pragma once

#include "rfb/pixel_format.h"
#include "rfb/rfb_inbox.h"
#include "rfb/rfb_wire.h"
#include "rfb/rfb_writer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <array>
#include <vector>

namespace vesk {

// The viewer's messages, in this system's own numbering (RFC 6143 numbers SetPixelFormat 0 and the
// others one lower).
enum class RfbClientMessage : quint8 {
    setPixelFormat = 2,
    setEncodings = 3,
    updateRequest = 4, // FramebufferUpdateRequest
    keyEvent = 5,
    pointerEvent = 6,
    clientCutText = 7,
};

// The host's messages, numbered as RFC 6143 numbers them.
enum class RfbServerMessage : quint8 {
    framebufferUpdate = 0,
    setColourMapEntries = 1,
    bell = 2,
    serverCutText = 3,
};

// The whole message as bytes, ready to send.
template <typename Message> QByteArray rfbBytes(const Message& message) {
    RfbWriter w;
    message.write(w);
    return w.take();
}

// The handshake after the version lines, in the order the two ends exchange it.

// Host to viewer: the security types it offers (U8 count, then one U8 each).
struct RfbSecurityTypes {
    static constexpr quint8 none = 1; // the only type this system offers
    QByteArray types;

    bool offers(quint8 type) const { return types.contains(char(type)); }
    void write(RfbWriter& w) const;
    static QCoro::Task<RfbSecurityTypes> read(RfbCursor from);
    bool operator==(const RfbSecurityTypes&) const = default;
};

// Viewer to host: the chosen type as a U32 (RFC 6143: a single U8).
struct RfbSecurityChoice {
    quint32 securityType = 0;
    void write(RfbWriter& w) const { w.u32(securityType); }
    static QCoro::Task<RfbSecurityChoice> read(RfbCursor from);
    bool operator==(const RfbSecurityChoice&) const = default;
};

// Host to viewer: U32 0 when the viewer may go on; there is no reason string.
struct RfbSecurityResult {
    quint32 status = 0;
    void write(RfbWriter& w) const { w.u32(status); }
    static QCoro::Task<RfbSecurityResult> read(RfbCursor from);
    bool operator==(const RfbSecurityResult&) const = default;
};

// Viewer to host: the U8 shared flag.
struct RfbClientInit {
    bool shared = false;
    void write(RfbWriter& w) const { w.u8(shared ? 1 : 0); }
    static QCoro::Task<RfbClientInit> read(RfbCursor from);
    bool operator==(const RfbClientInit&) const = default;
};

// Host to viewer: U16 width, U16 height, the 16-byte pixel format, U32 name length and the name in UTF-8.
struct RfbServerInit {
    // Longer desktop names end the connection instead of being buffered.
    static constexpr quint32 kMaxName = 65536;

    int width = 0;
    int height = 0;
    PixelFormat format;
    QString name; // as sent, malformed UTF-8 replaced; the reader makes it no safer to show

    void write(RfbWriter& w) const;
    // Reads it as the viewer does: a desktop larger than the viewer holds, a pixel format it cannot decode
    // and a name longer than kMaxName bytes are refused with RfbProtocolError as soon as their field is
    // read, before the rest is awaited.
    static QCoro::Task<RfbServerInit> read(RfbCursor from);
    bool operator==(const RfbServerInit&) const = default;
};

// The viewer's messages.

// 3 padding, the 16-byte pixel format.
struct RfbSetPixelFormat {
    static constexpr auto type = RfbClientMessage::setPixelFormat;
    PixelFormat format;
    void write(RfbWriter& w) const;
    static QCoro::Task<RfbSetPixelFormat> read(RfbCursor from);
    bool operator==(const RfbSetPixelFormat&) const = default;
};

// 1 padding, U16 count, then each encoding as an S32.
struct RfbSetEncodings {
    static constexpr auto type = RfbClientMessage::setEncodings;
    std::vector<qint32> encodings;

    bool lists(int encoding) const;
    void write(RfbWriter& w) const;
    static QCoro::Task<RfbSetEncodings> read(RfbCursor from);
    bool operator==(const RfbSetEncodings&) const = default;
};

// U8 incremental, U16 x, y, w, h.
struct RfbUpdateRequest {
    static constexpr auto type = RfbClientMessage::updateRequest;
    static constexpr qsizetype kBody = 9;
    bool incremental = false;
    RfbRect rect;
    void write(RfbWriter& w) const;
    static QCoro::Task<RfbUpdateRequest> read(RfbCursor from);
    bool operator==(const RfbUpdateRequest&) const = default;
};

// U8 down flag, 3 padding, U32 keysym (RFC 6143: 2 padding).
struct RfbKeyEvent {
    static constexpr auto type = RfbClientMessage::keyEvent;
    static constexpr qsizetype kBody = 8;
    RfbKey key;
    void write(RfbWriter& w) const;
    static QCoro::Task<RfbKeyEvent> read(RfbCursor from);
    bool operator==(const RfbKeyEvent&) const = default;
};

// U8 0, U8 button mask, U16 x, U16 y (RFC 6143 has no leading 0 byte).
struct RfbPointerEvent {
    static constexpr auto type = RfbClientMessage::pointerEvent;
    static constexpr qsizetype kBody = 6;
    RfbPointer pointer;
    void write(RfbWriter& w) const;
    static QCoro::Task<RfbPointerEvent> read(RfbCursor from);
    bool operator==(const RfbPointerEvent&) const = default;
};

// The cut texts of both directions: 3 padding, U32 length n, n bytes of text. Neither end uses the text,
// so the reader passes over it a bounded piece at a time instead of holding it.
template <auto Type> struct RfbCutText {
    static constexpr auto type = Type;
    QString text;
    void write(RfbWriter& w) const;
    static QCoro::Task<> skip(RfbCursor from);
};
using RfbClientCutText = RfbCutText<RfbClientMessage::clientCutText>;

// The host's messages.

// 1 padding, U16 number of rectangles; each rectangle follows as its header and its payload.
struct RfbFramebufferUpdate {
    static constexpr auto type = RfbServerMessage::framebufferUpdate;
    int rectangles = 0;
    void write(RfbWriter& w) const;
    static QCoro::Task<RfbFramebufferUpdate> read(RfbCursor from);
    bool operator==(const RfbFramebufferUpdate&) const = default;
};

// One rectangle's header: U16 x, y, w, h, S32 encoding. Its payload, by encoding, is written by the
// host's encoders and read by the viewer's update decoder.
struct RfbRectangle {
    RfbRect rect;
    qint32 encoding = 0;
    void write(RfbWriter& w) const;
    static QCoro::Task<RfbRectangle> read(RfbCursor from);
    bool operator==(const RfbRectangle&) const = default;
};

// The CopyRect payload: U16 source x, U16 source y.
struct RfbCopyRect {
    int x = 0;
    int y = 0;
    void write(RfbWriter& w) const;
    static QCoro::Task<RfbCopyRect> read(RfbCursor from);
    bool operator==(const RfbCopyRect&) const = default;
};

// 1 padding, U16 first colour, U16 number of colours, then each as U16 red, green, blue. This system
// uses no colour map, so the reader passes over the colours.
struct RfbSetColourMapEntries {
    static constexpr auto type = RfbServerMessage::setColourMapEntries;
    int first = 0;
    std::vector<std::array<quint16, 3>> colours;
    void write(RfbWriter& w) const;
    static QCoro::Task<> skip(RfbCursor from);
};

// Nothing follows the type byte.
struct RfbBell {
    static constexpr auto type = RfbServerMessage::bell;
    void write(RfbWriter& w) const { w.u8(quint8(type)); }
};

using RfbServerCutText = RfbCutText<RfbServerMessage::serverCutText>;

} // namespace vesk

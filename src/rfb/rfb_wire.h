// Small value types of the remote framebuffer protocol: rectangles, encoding numbers, the version line
// and the viewer's input events (each the one type its message carries and the host hands on).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <variant>

namespace vesk {

// Read-only bytes handed out by an inbox; valid only until the inbox receives its next chunk.
using RfbView = std::span<const std::uint8_t>;

struct RfbRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    // Limits the rectangle to a width x height picture; one starting at or past an edge becomes empty.
    RfbRect clampTo(int width, int height) const;
    qint64 area() const { return qint64(w) * h; }
    bool isEmpty() const { return w <= 0 || h <= 0; }
    QString toString() const; // "<w>x<h>@<x>,<y>"

    bool operator==(const RfbRect&) const = default;
};

size_t qHash(const RfbRect& rect, size_t seed = 0) noexcept;

struct RfbEncoding {
    static constexpr int raw = 0;
    static constexpr int copyRect = 1;
    static constexpr int hextile = 5;
    static constexpr int cursor = -239;
    static constexpr int lastRect = -224;
    static constexpr int desktopSize = -223;

    static QString name(int encoding);
};

// The 12-byte version line both ends send first.
const QByteArray& rfbVersion();

// The peer's 12-byte version line as text; fails when the bytes are not valid UTF-8.
QString rfbVersionText(RfbView line);
// Only the major version is compared: any "RFB 003.x" peer is accepted.
bool rfbAcceptsVersion(const QString& text);

struct RfbKey {
    quint32 keysym = 0;
    bool down = false;
    bool operator==(const RfbKey&) const = default;
};

struct RfbPointer {
    int x = 0;
    int y = 0;
    int buttons = 0; // 1 left, 2 middle, 4 right, exactly as received
    bool operator==(const RfbPointer&) const = default;
};

// One viewer input event as the host reads it.
using RfbInput = std::variant<RfbKey, RfbPointer>;

} // namespace vesk

template <> struct std::hash<vesk::RfbRect> {
    size_t operator()(const vesk::RfbRect& rect) const noexcept { return vesk::qHash(rect); }
};

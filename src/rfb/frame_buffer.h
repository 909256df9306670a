// The shared picture: RGBA pixels, a version counter for redraws, and one pending damage rectangle with
// the coroutines waiting for damage. Lives on the application's event loop; its owner (the screen source
// on the host side, the viewer driver on the viewer side) holds it, everyone else borrows it.
#pragma once

#include "async/one_shot.h"
#include "rfb/rfb_wire.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk {

struct RfbDamage {
    RfbRect rect;
};

class RfbFrameBuffer {
public:
    RfbFrameBuffer(int width, int height);

    int width() const { return _width; }
    int height() const { return _height; }
    // 4 bytes a pixel (red, green, blue, alpha), rows top-down without padding. resize replaces the
    // buffer, so holders fetch it afresh instead of keeping the span.
    std::span<std::uint8_t> pixels() { return _pixels; }
    std::span<const std::uint8_t> pixels() const { return _pixels; }

    qint64 version() const { return _version; }
    void advanceVersion() { ++_version; }
    std::optional<RfbRect> damage() const { return _damage; }

    // Packed 0xRRGGBB of a pixel inside the buffer.
    quint32 rgbAt(int x, int y) const;

    // Fires at the next markDirty of a non-empty rectangle; already fired while damage is pending.
    OneShot onDamage();
    void markDirty(RfbRect rect);
    std::optional<RfbDamage> takeDamage();
    void resize(int width, int height);
    void copyWithin(RfbRect source, int dstX, int dstY);
    void fillRgb(); // dark grey, the viewer's picture until the first update

private:
    int _width;
    int _height;
    std::vector<std::uint8_t> _pixels;
    qint64 _version = 0;
    std::optional<RfbRect> _damage;
    std::vector<OneShot> _waiters;
};

} // namespace vesk

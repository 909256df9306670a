#include "rfb/frame_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vesk {

RfbFrameBuffer::RfbFrameBuffer(int width, int height)
    : _width(std::max(0, width)), _height(std::max(0, height)), _pixels(std::size_t(_width) * _height * 4) {}

quint32 RfbFrameBuffer::rgbAt(int x, int y) const {
    const std::uint8_t* p = _pixels.data() + (std::size_t(y) * _width + x) * 4;
    return quint32(p[0]) << 16 | quint32(p[1]) << 8 | p[2];
}

OneShot RfbFrameBuffer::onDamage() {
    OneShot signal;
    if (_damage)
        signal.fire();
    else
        _waiters.push_back(signal);
    return signal;
}

void RfbFrameBuffer::markDirty(RfbRect rect) {
    const RfbRect r = rect.clampTo(_width, _height);
    if (r.isEmpty()) return;
    if (_damage) {
        const int left = std::min(_damage->x, r.x);
        const int top = std::min(_damage->y, r.y);
        const int right = std::max(_damage->x + _damage->w, r.x + r.w);
        const int bottom = std::max(_damage->y + _damage->h, r.y + r.h);
        _damage = RfbRect{left, top, right - left, bottom - top};
    } else {
        _damage = r;
    }
    for (OneShot& waiter : std::exchange(_waiters, {}))
        waiter.fire();
}

std::optional<RfbDamage> RfbFrameBuffer::takeDamage() {
    if (!_damage) return std::nullopt;
    const RfbDamage taken{*_damage};
    _damage.reset();
    ++_version;
    return taken;
}

void RfbFrameBuffer::resize(int width, int height) {
    width = std::max(0, width);
    height = std::max(0, height);
    if (width == _width && height == _height) return;
    _width = width;
    _height = height;
    // The old picture goes before the new one is made, so that a resize never holds two.
    std::vector<std::uint8_t>().swap(_pixels);
    _pixels.resize(std::size_t(width) * height * 4);
    ++_version;
    markDirty({0, 0, width, height});
}

void RfbFrameBuffer::copyWithin(RfbRect source, int dstX, int dstY) {
    const RfbRect src = source.clampTo(_width, _height);
    if (dstX == src.x && dstY == src.y) return;
    const RfbRect dst = RfbRect{dstX, dstY, src.w, src.h}.clampTo(_width, _height);
    if (dst.isEmpty()) return;
    const std::size_t stride = std::size_t(_width) * 4;
    const std::size_t rowBytes = std::size_t(dst.w) * 4;
    auto copyRow = [&](int r) {
        const int sr = r - dstY + src.y;
        if (sr < 0 || sr >= _height) return;
        const std::size_t from = sr * stride + std::size_t(src.x) * 4;
        const std::size_t to = r * stride + std::size_t(dst.x) * 4;
        if (from + rowBytes > _pixels.size() || to + rowBytes > _pixels.size()) return;
        std::memmove(_pixels.data() + to, _pixels.data() + from, rowBytes);
    };
    // Copy away from the overlap: bottom-up when moving down.
    if (src.y < dst.y) {
        for (int r = dst.y + dst.h - 1; r >= dst.y; --r)
            copyRow(r);
    } else {
        for (int r = dst.y; r < dst.y + dst.h; ++r)
            copyRow(r);
    }
    ++_version;
    markDirty(dst);
}

void RfbFrameBuffer::fillRgb() {
    for (std::size_t i = 0; i < _pixels.size(); i += 4) {
        _pixels[i] = 16;
        _pixels[i + 1] = 16;
        _pixels[i + 2] = 16;
        _pixels[i + 3] = 255;
    }
    ++_version;
    markDirty({0, 0, _width, _height});
}

} // namespace vesk

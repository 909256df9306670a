#include "rfb/rfb_writer.h"

#include <algorithm>

namespace vesk {

void RfbWriter::u16(quint32 v) {
    const char b[2] = {char((v >> 8) & 0xFF), char(v & 0xFF)};
    _bytes.append(b, 2);
}

void RfbWriter::u32(qint64 v) {
    const auto u = quint32(v);
    const char b[4] = {char(u >> 24), char((u >> 16) & 0xFF), char((u >> 8) & 0xFF), char(u & 0xFF)};
    _bytes.append(b, 4);
}

void RfbWriter::bytes(RfbView b) {
    _bytes.append(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

void RfbWriter::text(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    u32(utf8.size());
    _bytes.append(utf8);
}

std::uint8_t* RfbWriter::extend(qsizetype n) {
    const qsizetype start = _bytes.size();
    // Grow geometrically: encoders extend tile by tile.
    if (start + n > _bytes.capacity()) _bytes.reserve(std::max(start + n, _bytes.capacity() * 2));
    _bytes.resize(start + n);
    return reinterpret_cast<std::uint8_t*>(_bytes.data()) + start;
}

} // namespace vesk

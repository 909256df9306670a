// Builds one outgoing protocol message: big-endian fields appended to a growing buffer, taken out whole.
#pragma once

#include "rfb/rfb_wire.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace vesk {

class RfbWriter {
public:
    RfbWriter() = default;
    // Builds into storage's memory once nobody else holds it, so that a sender can hand each finished
    // message back for the next one instead of touching fresh memory every time.
    explicit RfbWriter(QByteArray storage) : _bytes(std::move(storage)) { _bytes.resize(0); }

    void u8(quint32 v) { _bytes.append(char(v & 0xFF)); }
    void u16(quint32 v);
    void u32(qint64 v); // the low 32 bits, so a negative number goes out as its two's complement
    void bytes(RfbView b);
    void bytes(const QByteArray& b) { _bytes.append(b); }
    void pad() { _bytes.append(3, '\0'); } // the three padding bytes of this system's messages
    void text(const QString& s);           // U32 byte count, then the UTF-8 bytes

    // Grows the message by n bytes and returns where they start, for encoders that fill pixels in place.
    // The pointer is valid until the next call on this writer.
    std::uint8_t* extend(qsizetype n);
    // Drops everything past the first size bytes, for an encoder that reserved more than it used.
    void truncate(qsizetype size) { _bytes.truncate(size); }

    qsizetype size() const { return _bytes.size(); }
    QByteArray take() { return std::exchange(_bytes, QByteArray()); }

private:
    QByteArray _bytes;
};

} // namespace vesk

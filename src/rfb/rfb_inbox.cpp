#include "rfb/rfb_inbox.h"

#include "rfb/rfb_errors.h"

#include <algorithm>
#include <cstring>

namespace vesk {

RfbInbox::RfbInbox() : _buffer(kInitialCapacity) {}

void RfbInbox::add(RfbView bytes) {
    const auto n = qsizetype(bytes.size());
    makeRoom(n);
    if (n > 0) std::memcpy(_buffer.data() + _writePos, bytes.data(), std::size_t(n));
    added(n);
}

void RfbInbox::addFrom(QIODevice& device) {
    const qsizetype n = device.bytesAvailable();
    if (n <= 0) return;
    makeRoom(n);
    const qint64 got = device.read(reinterpret_cast<char*>(_buffer.data() + _writePos), n);
    if (got > 0) added(got);
}

void RfbInbox::added(qsizetype n) {
    _received += n;
    _writePos += n;
    if (_waiter && unread() >= _need) wake();
}

void RfbInbox::add(const QByteArray& bytes) {
    add(RfbView(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
}

void RfbInbox::stop(std::optional<QString> error) {
    _end = End{std::move(error)};
    wake();
}

void RfbInbox::makeRoom(qsizetype n) {
    if (_writePos + n <= capacity()) return;
    const qsizetype pending = unread();
    if (_readPos > 0) {
        std::memmove(_buffer.data(), _buffer.data() + _readPos, std::size_t(pending));
        _readPos = 0;
        _writePos = pending;
        if (_writePos + n <= capacity()) return;
    }
    qsizetype grown = capacity();
    while (_writePos + n > grown)
        grown *= 2;
    std::vector<std::uint8_t> bigger(static_cast<std::size_t>(grown));
    std::memcpy(bigger.data(), _buffer.data(), std::size_t(pending));
    _buffer = std::move(bigger);
}

RfbView RfbInbox::take(qsizetype n) {
    if (unread() < n) throw RfbClosed(_end ? _end->error : std::nullopt, n - unread());
    const RfbView view(_buffer.data() + _readPos, std::size_t(n));
    _readPos += n;
    // Once everything is read the next chunk goes to the front again.
    if (_readPos == _writePos) _readPos = _writePos = 0;
    return view;
}

void RfbInbox::wake() {
    if (!_waiter) return;
    OneShot waiter = std::move(*_waiter);
    _waiter.reset();
    waiter.fire();
}

void RfbInbox::Need::await_suspend(std::coroutine_handle<> waiting) {
    // One reader at a time: a waiter left by a frame that went away is simply replaced.
    _inbox._waiter.emplace();
    _inbox._need = _n;
    _parked.emplace(*_inbox._waiter);
    _parked->wait.await_suspend(waiting);
}

QCoro::Task<> RfbCursor::skip(qint64 n) {
    constexpr qint64 kChunk = 16384;
    while (n > 0) {
        const qint64 chunk = std::min(n, kChunk);
        try {
            co_await bytes(chunk);
        } catch (const RfbClosed& e) {
            // Count what the whole skipped field still lacked, not just this piece.
            throw RfbClosed(e.error(), e.missing() + (n - chunk));
        }
        n -= chunk;
    }
}

QString rfbText(RfbView bytes) {
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace vesk

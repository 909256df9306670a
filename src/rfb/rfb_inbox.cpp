#include "rfb/rfb_inbox.h"

#include "rfb/rfb_errors.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

const char* const kSuperseded = "another read of this connection started while this one waited";

} // namespace

RfbInbox::RfbInbox() : _buffer(kInitialCapacity) {}

void RfbInbox::add(RfbView bytes) {
    const auto n = qsizetype(bytes.size());
    makeRoom(n);
    if (n > 0) std::memcpy(_buffer.data() + _writePos, bytes.data(), std::size_t(n));
    added(n);
}

void RfbInbox::add(const QByteArray& bytes) {
    add(RfbView(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
}

void RfbInbox::pullFrom(QIODevice& device) {
    _device = &device;
    pull();
}

void RfbInbox::pull() {
    pullFor(_waiting ? _waiting->need : 0);
}

void RfbInbox::pullFor(qsizetype n) {
    if (!_device) return;
    const qsizetype room = std::max(kHighWater, n) - unread();
    const qsizetype count = std::min<qint64>(room, _device->bytesAvailable());
    if (count <= 0) return;
    makeRoom(count);
    const qint64 got = _device->read(reinterpret_cast<char*>(_buffer.data() + _writePos), count);
    if (got > 0) added(got);
}

void RfbInbox::added(qsizetype n) {
    _received += n;
    _writePos += n;
    if (_waiting && unread() >= _waiting->need) wake();
}

void RfbInbox::stop(std::optional<QString> error) {
    _end = End{std::move(error)};
    wake();
}

void RfbInbox::close() {
    _device = nullptr;
    _readPos = _writePos = 0;
    stop();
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

RfbView RfbInbox::look(qsizetype n) {
    if (unread() < n) pullFor(n);
    if (unread() < n) throw RfbClosed(_end ? _end->error : std::nullopt, n - unread());
    return RfbView(_buffer.data() + _readPos, std::size_t(unread()));
}

void RfbInbox::consume(qsizetype n) {
    Q_ASSERT(n <= unread());
    _readPos += std::min(n, unread());
    // Once everything is read the next chunk goes to the front again.
    if (_readPos == _writePos) _readPos = _writePos = 0;
}

RfbView RfbInbox::take(qsizetype n) {
    const RfbView view = look(n).first(std::size_t(n));
    consume(n);
    return view;
}

// The waiting reader stays the reader until it has resumed, so that a read coming in between is seen.
void RfbInbox::wake() {
    if (_waiting) _waiting->woken.fire();
}

void RfbInbox::supersede() {
    if (!_waiting) return;
    const std::shared_ptr<Waiting> replaced = std::exchange(_waiting, nullptr);
    replaced->superseded = true;
    replaced->woken.fire();
}

bool RfbInbox::ready(qsizetype n) {
    supersede();
    if (unread() < n) pullFor(n);
    return unread() >= n || _end;
}

void RfbInbox::Need::await_suspend(std::coroutine_handle<> waiting) {
    _waiting = std::make_shared<Waiting>();
    _waiting->need = _n;
    _inbox._waiting = _waiting;
    _parked.emplace(_waiting->woken);
    _parked->wait.await_suspend(waiting);
}

RfbView RfbInbox::Need::resumeAfterWait() {
    // A read that took over owns the inbox now; this one only learns why it ends.
    if (_waiting->superseded) throw VeskError(QString::fromLatin1(kSuperseded));
    _inbox._waiting.reset();
    return result();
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

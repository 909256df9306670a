// The receive queue of one peer connection and the big-endian reader over it. The inbox takes its
// connection's bytes from the socket as its reader needs them, little more than one read's worth, so that
// what the socket leaves unread holds the peer back; the one reader of the moment awaits exactly the
// bytes it needs. Runs on the application's event loop.
#pragma once

#include "async/one_shot.h"
#include "rfb/rfb_wire.h"

#include <QByteArray>
#include <QIODevice>
#include <QPointer>
#include <QString>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vesk {

class RfbInbox {
    struct Waiting;

public:
    static constexpr qsizetype kInitialCapacity = 65536;
    // The most any single read of the drivers asks for (a piece of a raw row, a desktop name).
    static constexpr qsizetype kLargestRead = 65536;
    // The inbox stops taking bytes from its device once this many are unread, unless its reader needs more.
    static constexpr qsizetype kHighWater = kLargestRead + kLargestRead / 4;

    RfbInbox();
    RfbInbox(const RfbInbox&) = delete;
    RfbInbox& operator=(const RfbInbox&) = delete;

    // Appends a chunk received from the connection; wakes the reader once its bytes are all there.
    void add(RfbView bytes);
    void add(const QByteArray& bytes);
    // Takes the connection's bytes from device from now on: what the device buffers is pulled in while
    // fewer than kHighWater bytes (or fewer than the waiting reader needs) are unread, and again whenever
    // a reader needs more. Bytes the device holds already are pulled at once. A device that goes away
    // simply gives no more.
    void pullFrom(QIODevice& device);
    // Pulls what the device has buffered, up to the mark: the device's readyRead handler.
    void pull();
    // Ends the stream: with an error the connection failed, without one it ended cleanly. Bytes already
    // buffered, here or in the device, can still be read. Calling it again replaces the end value.
    void stop(std::optional<QString> error = std::nullopt);
    // Ends the stream from this side: the unread bytes are dropped, the device let go and the stream
    // stopped as a clean end, so that every later read fails. The drivers close their inbox so when they
    // end, and nothing they had not read yet reaches them afterwards.
    void close();

    // Awaiting it gives a view of exactly the next n bytes and consumes them, or fails with RfbClosed.
    // It completes without suspending when the bytes are already buffered. The view is valid until the
    // next add: decode it before reading or waiting for anything else.
    //
    // One reader at a time: a read that starts while another waits (say one that lost its race against
    // a time-out) takes over, and the waiting one fails with a VeskError that says so, so that it ends.
    class [[nodiscard]] Need {
    public:
        // consume false: a peek, which gives every unread byte, n of them at least, and consumes none.
        Need(RfbInbox& inbox, qsizetype n, bool consume = true) : _inbox(inbox), _n(n), _consume(consume) {}
        // Inline for the common case, bytes at hand and nobody waiting: a message costs several reads.
        bool await_ready() { return (!_inbox._waiting && _inbox.unread() >= _n) || _inbox.ready(_n); }
        void await_suspend(std::coroutine_handle<> waiting);
        RfbView await_resume() { return _waiting ? resumeAfterWait() : result(); }

    private:
        // Holds the signal's own awaiter, which cannot be moved, so that the resume machinery of the
        // one-shot signal parks this coroutine.
        struct Parked {
            explicit Parked(const OneShot& signal) : wait(signal.operator co_await()) {}
            decltype(std::declval<const OneShot&>().operator co_await()) wait;
        };
        RfbView resumeAfterWait();
        RfbView result() { return _consume ? _inbox.take(_n) : _inbox.look(_n); }

        RfbInbox& _inbox;
        qsizetype _n;
        bool _consume;
        std::shared_ptr<Waiting> _waiting; // while this read waits, or has been woken and not yet resumed
        std::optional<Parked> _parked;
    };
    Need require(qsizetype n) { return Need(*this, n); }
    // Awaiting it gives a view of every unread byte, at least n of them, and consumes none, so that a
    // reader can decode what is at hand in one go and consume() what it used. The view is valid until the
    // next add, as a require's is.
    Need peek(qsizetype n) { return Need(*this, n, false); }
    // Consumes n bytes of those a peek gave.
    void consume(qsizetype n);

    // The unread bytes as they stand, consuming none and waiting for nothing; valid until the next add.
    RfbView pending() const { return RfbView(_buffer.data() + _readPos, std::size_t(unread())); }
    qint64 received() const { return _received; }
    qsizetype unread() const { return _writePos - _readPos; }
    qsizetype capacity() const { return qsizetype(_buffer.size()); }
    qsizetype readPos() const { return _readPos; }
    qsizetype writePos() const { return _writePos; }
    bool stopped() const { return _end.has_value(); }

private:
    // The reader that waits: what it needs unread before it is woken, and whether another took over.
    struct Waiting {
        OneShot woken;
        qsizetype need = 0;
        bool superseded = false;
    };
    // How the stream ended: a clean end (no error text) or the connection's failure.
    struct End {
        std::optional<QString> error;
    };

    // Whether a read of n bytes can go on without waiting, once another reader is replaced and the device
    // asked for more.
    bool ready(qsizetype n);
    // Pulls from the device until n bytes, and at least kHighWater, are unread, as far as it has them.
    void pullFor(qsizetype n);
    void makeRoom(qsizetype n);
    void added(qsizetype n);
    RfbView take(qsizetype n);
    // Every unread byte once at least n are unread; fails with RfbClosed when the stream ends first.
    RfbView look(qsizetype n);
    void wake();
    // Ends the wait of a reader that another read has replaced.
    void supersede();

    std::vector<std::uint8_t> _buffer;
    qsizetype _readPos = 0;
    qsizetype _writePos = 0;
    QPointer<QIODevice> _device;
    std::shared_ptr<Waiting> _waiting;
    std::optional<End> _end;
    qint64 _received = 0;
};

// Reads big-endian protocol fields from an inbox; each read is one exact require.
class RfbCursor {
public:
    explicit RfbCursor(RfbInbox& inbox) : _inbox(&inbox) {}

    template <typename T, T (*decode)(RfbView)> class Read : public RfbInbox::Need {
    public:
        using Need::Need;
        T await_resume() { return decode(Need::await_resume()); }
    };

    static quint8 decodeU8(RfbView v) { return v[0]; }
    static quint16 decodeU16(RfbView v) { return quint16(v[0] << 8 | v[1]); }
    static quint32 decodeU32(RfbView v) {
        return quint32(v[0]) << 24 | quint32(v[1]) << 16 | quint32(v[2]) << 8 | v[3];
    }
    static qint32 decodeI32(RfbView v) { return qint32(decodeU32(v)); }

    Read<quint8, decodeU8> u8() { return {*_inbox, 1}; }
    Read<quint16, decodeU16> u16() { return {*_inbox, 2}; }
    Read<quint32, decodeU32> u32() { return {*_inbox, 4}; }
    Read<qint32, decodeI32> i32() { return {*_inbox, 4}; }
    RfbInbox::Need bytes(qsizetype n) { return _inbox->require(n); }
    RfbInbox::Need peek(qsizetype n) { return _inbox->peek(n); }
    void consume(qsizetype n) { _inbox->consume(n); }

    // Passes over n bytes a bounded chunk at a time, so that a huge announced length is never buffered.
    QCoro::Task<> skip(qint64 n);

private:
    RfbInbox* _inbox;
};

// Decodes UTF-8, malformed sequences becoming U+FFFD.
QString rfbText(RfbView bytes);

} // namespace vesk

// A connection between two peers as the transport makes it: the socket and its inbox, the line reader and
// writer of the greeting and the relay dialogue, and the failures that end an attempt. Runs on the
// application's event loop.
//
// Every wait here ends when the session's stop signal fires, with StopRequested, so that a session that
// is stopped gets its road back at once and nothing of the road runs on after it.
#pragma once

#include "async/one_shot.h"
#include "async/race.h"
#include "async/vesk_error.h"
#include "rfb/rfb_inbox.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace vesk {

// A session's progress callback: one text a call.
using Say = std::function<void(const QString&)>;

// A line ends after this many characters, line feed or not.
inline constexpr int kMaxLineLength = 512;

// No path to the peer worked. Its text is "<summary>: <attempts joined by " | ">", or "<summary>: no
// candidates were offered" when none was tried.
class TransportFailure : public VeskError {
public:
    TransportFailure(QString summary, QStringList attempts);
    const QString& summary() const { return _summary; }
    const QStringList& attempts() const { return _attempts; }

private:
    QString _summary;
    QStringList _attempts;
};

// The host or the relay refused the session. The reason comes from the peer and is already safe to show.
class VisitRefused : public VeskError {
public:
    explicit VisitRefused(QString reason);
    const QString& reason() const { return _reason; }

private:
    QString _reason;
};

// The session's stop came while the road waited; the session turns it into its end.
class StopRequested : public VeskError {
public:
    StopRequested() : VeskError(QStringLiteral("the session was stopped")) {}
};

// The text of a failed attempt, for a catch (...) block: a stop is no failed attempt and is thrown on.
QString attemptFailure(std::exception_ptr failure);

// An established peer connection, owned by the session that made it. Closing it, or letting it go, ends
// the inbox (so that a waiting read fails) and destroys the socket.
class Dideroved {
public:
    Dideroved() = default;
    Dideroved(std::unique_ptr<QTcpSocket> socket, std::shared_ptr<RfbInbox> inbox, QString via,
              QString endpoint);
    Dideroved(Dideroved&&) noexcept = default;
    Dideroved& operator=(Dideroved&& other) noexcept;
    ~Dideroved() { close(); }

    // Writes the text and CR LF, UTF-8 encoded.
    void writeLine(const QString& text);
    void close();
    // The peer is still there: its socket is connected and its inbox has not ended.
    bool isOpen() const;

    std::unique_ptr<QTcpSocket> socket;
    std::shared_ptr<RfbInbox> inbox;
    QString via;      // "lan", "direct", "relay" or the plan entry's label
    QString endpoint; // "<address>:<port>" of the far end (the relay's for a relay path)
};

// Takes a connected socket into a Dideroved: small writes go out at once, and a fresh inbox receives
// everything the socket delivers from now on.
Dideroved attachPeer(std::unique_ptr<QTcpSocket> socket, QString via, QString endpoint);

// Opens a TCP connection, waiting at most timeout. Fails with the socket's own text, with TimeoutError
// "the connection was not answered within <n>s", or with StopRequested.
QCoro::Task<std::unique_ptr<QTcpSocket>> connectTcp(QString host, quint16 port,
                                                    std::chrono::milliseconds timeout, OneShot stop);

// Reads one line: up to a line feed (consumed), carriage returns dropped wherever they stand, each other
// byte one character of the same code; after kMaxLineLength characters the line ends there and the rest is
// the next line. Fails with RfbClosed when the inbox ends first.
QCoro::Task<QString> readLine(std::shared_ptr<RfbInbox> inbox);

// The rest of a peer's line after its prefix, trimmed and made safe to show.
QString restAfter(const QString& line, const QString& prefix);

// Waits for op unless stop fires first, then fails with StopRequested. An op that loses keeps running,
// so only operations that touch nothing of the caller's go through here (a broker call), or ones whose
// I/O the caller ends when it loses (a read on a connection it then closes).
template <typename T> QCoro::Task<T> unlessStopped(QCoro::Task<T> op, OneShot stop) {
    auto result = co_await firstOf(std::move(op), stop);
    if (!result) throw StopRequested();
    if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

// readLine bounded by limit (then TimeoutError with timeoutText) and by stop. The caller closes the
// connection when this fails, which ends the abandoned read.
QCoro::Task<QString> readLineWithin(std::shared_ptr<RfbInbox> inbox, std::chrono::milliseconds limit,
                                    QString timeoutText, OneShot stop);

} // namespace vesk

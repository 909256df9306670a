/*
 * Makes and reads peer connections: connectTcp opens a socket within a time limit, attachPeer
 * wraps it with an inbox into a Dideroved, and readLine or readLineWithin read greeting lines from
 * that inbox. attemptFailure turns a failure into text but lets a stop through.
 */
#include "session/peer_link.h"

#include "async/spawn.h"
#include "rfb/peer_text.h"
#include "rfb/rfb_socket.h"
#include "session/session_intervals.h"

#include <QTimer>
#include <utility>

namespace vesk {

QString attemptFailure(std::exception_ptr failure) {
    try {
        // Rethrowing is how the exception's type is learned; a StopRequested leaves this function
        // again, so a catch (...) caller ends its road instead of recording an attempt.
        std::rethrow_exception(failure);
    } catch (const StopRequested&) {
        throw;
    } catch (...) {
        return errorText(failure);
    }
}

namespace {

QString joinedAttempts(const QString& summary, const QStringList& attempts) {
    return summary + QStringLiteral(": ") +
           (attempts.isEmpty() ? QStringLiteral("no candidates were offered") : attempts.join(u" | "));
}

} // namespace

TransportFailure::TransportFailure(QString summary, QStringList attempts)
    : VeskError(joinedAttempts(summary, attempts)), _summary(std::move(summary)),
      _attempts(std::move(attempts)) {}

VisitRefused::VisitRefused(QString reason)
    : VeskError(QStringLiteral("the host refused the session: ") + reason), _reason(std::move(reason)) {}

Dideroved::Dideroved(std::unique_ptr<QTcpSocket> socket, std::shared_ptr<RfbInbox> inbox, QString via,
                     QString endpoint)
    : socket(std::move(socket)), inbox(std::move(inbox)), via(std::move(via)), endpoint(std::move(endpoint)) {
}

// The target's own connection is closed first, so a read waiting on its inbox fails instead of
// hanging; self-assignment is skipped so nothing closes what it keeps.
Dideroved& Dideroved::operator=(Dideroved&& other) noexcept {
    if (this != &other) {
        close();
        socket = std::move(other.socket);
        inbox = std::move(other.inbox);
        via = std::move(other.via);
        endpoint = std::move(other.endpoint);
    }
    return *this;
}

void Dideroved::writeLine(const QString& text) {
    if (socket) socket->write(text.toUtf8() + "\r\n");
}

void Dideroved::close() {
    if (inbox) inbox->close();
    if (socket) {
        // What was written last (a refusal) goes out before the connection ends.
        socket->flush();
        socket->close();
        socket.reset();
    }
}

bool Dideroved::isOpen() const {
    // A connected socket whose inbox has stopped counts as gone, and so does an inbox without a
    // socket.
    return socket && socket->state() == QAbstractSocket::ConnectedState && inbox && !inbox->stopped();
}

Dideroved attachPeer(std::unique_ptr<QTcpSocket> socket, QString via, QString endpoint) {
    // Keys and pointer moves are small writes; Nagle's algorithm would hold them back behind the last
    // unacknowledged one (while the host streams pictures, the median pointer latency fell from 8 ms to
    // under 0.1 ms).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    std::shared_ptr<RfbInbox> inbox = attachInbox(*socket);
    // A peer that hung up before we took the socket sends no end signal any more.
    if (socket->state() != QAbstractSocket::ConnectedState) inbox->stop();
    return Dideroved(std::move(socket), std::move(inbox), std::move(via), std::move(endpoint));
}

QCoro::Task<std::unique_ptr<QTcpSocket>> connectTcp(QString host, quint16 port,
                                                    std::chrono::milliseconds timeout, OneShot stop) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->setReadBufferSize(kRfbReadLimit);
    // settled fires on whichever comes first of the timer, connected or errorOccurred; timedOut
    // tells the timer's case apart afterwards.
    OneShot settled;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [settled, &timedOut]() mutable {
        timedOut = true;
        settled.fire();
    });
    QObject::connect(socket.get(), &QAbstractSocket::connected, socket.get(),
                     [settled]() mutable { settled.fire(); });
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, socket.get(),
                     [settled]() mutable { settled.fire(); });
    timer.start(timeout);
    socket->connectToHost(host, port);
    co_await firstOf(settled, stop);
    // The stop is checked before the state, so it wins even over a connection made at the same
    // moment; the socket is then destroyed with this frame.
    if (stop.fired()) throw StopRequested();
    if (socket->state() == QAbstractSocket::ConnectedState) co_return socket;
    if (timedOut)
        throw TimeoutError(QStringLiteral("the connection was not answered within ") + secondsText(timeout));
    throw VeskError(socket->errorString());
}

QCoro::Task<QString> readLine(std::shared_ptr<RfbInbox> inbox) {
    QString line;
    // A 600-byte line without a line feed comes back as 512 characters, and the next call starts
    // at byte 513; carriage returns add nothing toward the limit.
    while (line.size() < kMaxLineLength) {
        const quint8 byte = (co_await inbox->require(1))[0];
        if (byte == '\n') break;
        if (byte != '\r') line.append(QChar(byte));
    }
    co_return line;
}

QString restAfter(const QString& line, const QString& prefix) {
    return peerText(QStringView(line).mid(prefix.size()).trimmed());
}

QCoro::Task<QString> readLineWithin(std::shared_ptr<RfbInbox> inbox, std::chrono::milliseconds limit,
                                    QString timeoutText, OneShot stop) {
    co_return co_await unlessStopped(withTimeout(readLine(std::move(inbox)), limit, std::move(timeoutText)),
                                     std::move(stop));
}

} // namespace vesk

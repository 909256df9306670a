/*
 * Implements the helpers: hex text to bytes, an event-loop poll with a deadline, a connected
 * loopback TCP pair whose sockets each feed an inbox, and collection of a driver's end reason. A
 * run that misses its deadline is stopped and given a few turns before its driver goes away.
 */
#include "rfb_test_support.h"

#include "rfb/rfb_socket.h"
#include "support/async_test.h"

#include <QDeadlineTimer>
#include <stdexcept>

namespace vesk::test {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

bool waitUntil(const std::function<bool()>& cond, int deadlineMs) {
    ensureApp();
    QDeadlineTimer deadline(deadlineMs);
    while (!cond() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // A final check means a deadline that expires just as cond becomes true still counts.
    return cond();
}

Loopback::Loopback() {
    ensureApp();
    if (!server.listen(QHostAddress::LocalHost)) throw std::runtime_error("cannot listen on loopback");
    far = std::make_unique<QTcpSocket>();
    far->connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!waitUntil([this] {
            return server.hasPendingConnections() && far->state() == QAbstractSocket::ConnectedState;
        }))
        throw std::runtime_error("loopback connection did not come up");
    near.reset(server.nextPendingConnection());
    // Detaching the socket from the server leaves the unique_ptr as the only owner that deletes
    // it.
    near->setParent(nullptr);
    nearInbox = attachInbox(*near);
    farInbox = attachInbox(*far);
}

Loopback::~Loopback() {
    // A test may have let go of a socket already, as a session does at its end.
    if (near) near->abort();
    if (far) far->abort();
}

QString reasonOf(QCoro::Task<QString> run, const std::function<void()>& stop) {
    try {
        return runAsync(std::move(run));
    } catch (const DeadlineMissed&) {
        stop();
        // Runs five turns after stopping so the stopped run can wind down.
        runTurns(5);
        return QStringLiteral("(still running)");
    }
}

QString reasonOnce(std::optional<QCoro::Task<QString>>& run, const std::function<void()>& stop) {
    if (!run) return {};
    auto task = std::move(*run);
    // The holder is emptied before waiting, so a later call, such as the fixture's destructor,
    // gives an empty string.
    run.reset();
    return reasonOf(std::move(task), stop);
}

QByteArray ScriptedPeer::read(qsizetype n) {
    return runAsync(readExactly(link.farInbox, n));
}

bool ScriptedPeer::quiet() {
    return !waitUntil([this] { return link.farInbox->unread() > 0; }, 50);
}

QCoro::Task<QByteArray> readExactly(std::shared_ptr<RfbInbox> inbox, qsizetype n) {
    const RfbView view = co_await inbox->require(n);
    co_return QByteArray(reinterpret_cast<const char*>(view.data()), qsizetype(view.size()));
}

} // namespace vesk::test

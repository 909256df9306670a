// Helpers of the protocol engine's tests and benchmarks: loopback connections and exact reads.
#pragma once

#include "rfb/rfb_inbox.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <optional>

namespace vesk::test {

// Bytes from hex text; blanks are skipped ("05 01 00 ff").
QByteArray hex(const char* text);
// The bytes as a view, valid while b lives unchanged.
inline RfbView viewOf(const QByteArray& b) {
    return {reinterpret_cast<const std::uint8_t*>(b.data()), std::size_t(b.size())};
}

// Two connected TCP sockets on 127.0.0.1, each feeding its own inbox: `near` is handed to the driver
// under test, `far` is the peer.
struct Loopback {
    Loopback();
    ~Loopback();

    QTcpServer server;
    std::unique_ptr<QTcpSocket> near;
    std::unique_ptr<QTcpSocket> far;
    std::shared_ptr<RfbInbox> nearInbox;
    std::shared_ptr<RfbInbox> farInbox;
};

// The far end of a loopback connection, played by a test with hand-written bytes.
struct ScriptedPeer {
    void send(const QByteArray& bytes) { link.far->write(bytes); }
    QByteArray read(qsizetype n);
    // Nothing arrives while the loop runs a little.
    bool quiet();

    Loopback link;
};

// The next n bytes of the inbox, copied.
QCoro::Task<QByteArray> readExactly(std::shared_ptr<RfbInbox> inbox, qsizetype n);

// The end reason a driver's run completes with. A run that misses the deadline is stopped and its text
// is "(still running)", so that it never outlives the driver the test made.
QString reasonOf(QCoro::Task<QString> run, const std::function<void()>& stop);

// Takes a driver's run out of its holder and gives its end reason as reasonOf does; empty when the
// holder is empty.
QString reasonOnce(std::optional<QCoro::Task<QString>>& run, const std::function<void()>& stop);

// Runs the event loop until cond holds or the deadline passes; gives cond's last value.
bool waitUntil(const std::function<bool()>& cond, int deadlineMs = 5000);

// The failure of type E that f raised, or none.
template <typename E, typename F> std::optional<E> caught(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace vesk::test

// The stage of the session tests: the development broker on loopback with two machines of its own, a
// broker client for each, short intervals, and the helpers that run a session's road beside the test and
// take its end.
#pragma once

#include "api/server_api.h"
#include "session/host_session.h"
#include "session/viewer_session.h"
#include "support/async_test.h"
#include "support/qt_print.h"

#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <dev_broker.h>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace vesk::test {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Intervals short enough that every wait of a road costs a test little; each test shortens further what
// it waits out.
SessionIntervals quickIntervals();

// A task awaited in the background from now on, its result kept.
template <typename T> class Background {
public:
    explicit Background(QCoro::Task<T> task) : _state(std::make_shared<State>()) {
        drive(std::move(task), _state);
    }
    bool done() const { return _state->done; }
    bool wait(std::chrono::milliseconds deadline = 10s) const {
        return runUntil([this] { return done(); }, deadline);
    }
    // The value, moved out, or the failure raised; the task must be done.
    T take() const {
        if (_state->error) std::rethrow_exception(_state->error);
        return std::move(*_state->value);
    }
    std::exception_ptr error() const { return _state->error; }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            state->value.emplace(co_await task);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }
    std::shared_ptr<State> _state;
};

QCoro::Task<bool> completed(QCoro::Task<> task);

// How a road ended: its reason, or the text of the failure it raised.
struct Ending {
    QString reason;
    std::exception_ptr failure;
    bool failed() const { return bool(failure); }
    QString failureText() const;
    template <typename E> bool raised() const {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const E&) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

// A session with its road running. Letting go of it stops a road that is still running and waits for it,
// so that no road outlives its session.
template <typename S> class Running {
public:
    explicit Running(std::unique_ptr<S> made) : session(std::move(made)), _road(start(*session)) {}
    ~Running() {
        if (_road.done()) return;
        stop();
        if (!_road.wait()) {
            ADD_FAILURE() << "a road went on after its session was stopped";
            (void)session.release(); // its frames still point at it
        }
    }
    S* operator->() { return session.get(); }
    bool done() const { return _road.done(); }
    // Waits for the road's end; a road that misses the deadline fails the test and is stopped.
    Ending end(std::chrono::milliseconds deadline = 10s) {
        if (!_road.wait(deadline)) {
            ADD_FAILURE() << "the road did not end in time";
            stop();
            _road.wait();
        }
        Ending e;
        try {
            e.reason = _road.take();
        } catch (...) {
            e.failure = std::current_exception();
        }
        return e;
    }
    void stop() {
        Background<bool> stopping(completed(stopTask()));
        stopping.wait();
    }

    std::unique_ptr<S> session;

private:
    static QCoro::Task<QString> start(S& s) {
        if constexpr (std::is_same_v<S, ViewerSession>)
            return s.watch();
        else
            return s.share();
    }
    QCoro::Task<> stopTask() {
        if constexpr (std::is_same_v<S, ViewerSession>)
            return session->stop(QStringLiteral("left the session"));
        else
            return session->stop();
    }
    Background<QString> _road;
};

// The broker with a host machine and a viewer machine, each with its own broker client.
class BrokerStage : public ::testing::Test {
protected:
    BrokerStage();
    ~BrokerStage() override;

    std::unique_ptr<ViewerSession> makeViewer(SessionIntervals intervals, const Clock& clock = systemClock());
    std::unique_ptr<HostSession> makeHost(VeskBridge& bridge, const QString& id, SessionIntervals intervals,
                                          int port = 0, bool inputAllowed = true,
                                          const Clock& clock = systemClock());
    // The viewer asks the host for its screen, as a dial does; the session id.
    QString requestFromViewer();
    // Waits until the host's pending list holds a request and answers yes, as the session list does.
    QString acceptPending();
    // Requested, accepted and the host's candidates reported: ready for a relay open or a verify.
    QString acceptedSession(const Json& hostCandidates = Json::array());
    dev::SessionInfo sessionInfo(const QString& id) { return *broker.session(id); }
    // The close report of that role for the session; null when none came.
    Json closeReport(const QString& id, const char* role);

    dev::DevBroker broker;
    dev::FakeClient host;
    dev::FakeClient viewer;
    std::unique_ptr<ServerApi> hostApi;
    std::unique_ptr<ServerApi> viewerApi;
    QStringList hostSaid;
    QStringList viewerSaid;
    int hostStats = 0;
    int viewerStats = 0;
};

// A raw TCP peer of the test's own, to play a robot host or visitor: lines in and out.
class RawPeer {
public:
    bool connectTo(quint16 port);
    void send(const QByteArray& bytes) { socket->write(bytes); }
    void sendLine(const QByteArray& line) { send(line + "\r\n"); }
    // The next line without its line end; none when nothing whole came in time or the connection ended.
    std::optional<QByteArray> readLine(std::chrono::milliseconds deadline = 3s);
    bool waitClosed(std::chrono::milliseconds deadline = 3s);
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
};

// A listener that answers each visitor's first line as told, to play a host on the viewer's walk.
class RobotHost {
public:
    // answer: the line the host writes (CR LF added); none: it says nothing. Connections are kept.
    explicit RobotHost(std::optional<QByteArray> answer);
    quint16 port() const { return _server.serverPort(); }
    int visitors() const { return _visitors; }
    const QList<QByteArray>& linesSeen() const { return _lines; }
    QByteArray raw; // written as it stands after the answer, when set

private:
    QTcpServer _server;
    std::optional<QByteArray> _answer;
    std::vector<std::unique_ptr<QTcpSocket>> _sockets;
    QList<QByteArray> _lines;
    int _visitors = 0;
};

// A loopback port that refuses connections while the object lives: a socket bound to it that never
// listens, so that nothing else takes the port meanwhile.
class ClosedPort {
public:
    ClosedPort() { _socket.bind(QHostAddress::LocalHost, 0); }
    quint16 port() const { return _socket.localPort(); }

private:
    QTcpSocket _socket;
};

} // namespace vesk::test

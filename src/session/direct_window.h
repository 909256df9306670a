// The host's direct window: the listening port, the visitors that come to it, and the look at what each
// visitor has sent that nobody has read yet (in its inbox, its socket, the system). It hands the session
// the first visitor that the session's check confirms, or one failure.
//
// Every visitor is checked at once, each within its own limits, so that silent or slow strangers that came
// first cannot keep the viewer waiting past its own limit. The first one the check confirms, and whose
// connection is still open, is the viewer; the others are dropped. However many visitors come, the window
// ends one visitor's check after its own length from its start, so that the relay always gets its turn.
//
// Owns the listener and the visitors with their checks; borrows the clock. Runs on the application's event
// loop. Its owner keeps it until visitorsGone() has returned, so that no check outlives it; a check must
// not destroy the window when it calls back in.
#pragma once

#include "async/clock.h"
#include "async/one_shot.h"
#include "session/peer_link.h"
#include "session/session_intervals.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTcpServer>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace vesk {

// The host's listening socket. Connections it accepts wait in its queue with a bounded read buffer, so
// that visitors waiting there cannot make it hold more than a little each.
class DirectListener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override;
};

// A visitor the server confirmed for this session, with the permission its ticket grants.
struct Admitted {
    Dideroved link;
    QString permission;
};

class DirectWindow {
public:
    // Reads a visitor's first line and verifies its ticket: the admitted visitor, or none when it was
    // refused or hung up (said, its connection closed). begun runs once its first bytes begin the visit
    // line. Raises StopRequested once cancel fires, anything else when the check itself could not be made.
    using Check = std::function<QCoro::Task<std::optional<Admitted>>(Dideroved connected, OneShot cancel,
                                                                     std::function<void()> begun)>;

    DirectWindow(SessionIntervals intervals, const Clock& clock, Say say, Check check);
    ~DirectWindow();
    DirectWindow(const DirectWindow&) = delete;
    DirectWindow& operator=(const DirectWindow&) = delete;

    // Listens on every IPv4 interface at port (0 takes a free one); the system's text when it cannot.
    std::optional<QString> listen(int port);
    // The port it listens on, 0 while it does not.
    quint16 port() const { return _listener ? _listener->serverPort() : 0; }
    // The first visitor confirmed. Fails with SessionException "no viewer reached port <port> within
    // <n>s", with the failure of a check that could not be made, or with StopRequested once stop has
    // fired. However it ends, the window is over.
    QCoro::Task<Admitted> firstVisitor(OneShot stop);
    // Closes the listener and drops every visitor still being checked; a waiting firstVisitor looks again.
    void close();
    QCoro::Task<> visitorsGone();

private:
    struct Visitor;
    QString failure() const;
    // Starts a check for each connection waiting on the listener, as long as there is room.
    void takeArrivals();
    // Makes room for a newcomer by dropping the oldest visitor that has not begun the visit line (said);
    // false when every visitor has.
    bool dropSilentVisitor();
    // Its check reads the rest of the visit line, or its first bytes, still unread, begin it.
    static bool begun(const Visitor& visitor);
    QCoro::Task<> check(std::shared_ptr<Visitor> visitor);
    void wake();

    const SessionIntervals _intervals;
    const Clock& _clock;
    const Say _say;
    const Check _check;
    std::unique_ptr<DirectListener> _listener;
    quint16 _port = 0;            // the port the failure names, once listened on
    std::optional<OneShot> _wake; // fired by an arriving connection, a check's end or close
    bool _open = false;
    std::list<std::shared_ptr<Visitor>> _visitors; // in arrival order
    std::optional<Admitted> _admitted;             // the first visitor confirmed, for the window to take
    std::exception_ptr _error;                     // a check that could not be made ends the window
    int _checks = 0;
    std::optional<OneShot> _checksDone;
};

} // namespace vesk

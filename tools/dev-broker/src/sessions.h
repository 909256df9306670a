// The broker's sessions and their state machine: creation, the states, the expiries on a clock a test can
// move on, and the bounds that keep a long local run from growing. Who may do what is session_road's.
#pragma once

#include "dev_broker.h"

#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace vesk::dev {

enum class SessionStatus { Pending, Accepting, Accepted, Active, Refused, Closed, Failed };

const char* statusText(SessionStatus status);
// Refused, closed or failed: nothing more happens on the road.
bool isEnded(SessionStatus status);

struct SessionSide {
    QString uuid; // the client row's install_uuid (its address may change meanwhile)
    Json candidates = Json::array();
    QString observed;
    int candidateReports = 0;
    QString transport;
    TrafficTotals traffic;
    bool openedRelay = false;
};

struct Session {
    using Clock = std::chrono::steady_clock;

    QString id;
    SessionStatus status = SessionStatus::Pending;
    QString closeReason;
    QString transport; // the first one either side reported
    SessionSide host;
    SessionSide viewer;
    int displayIndex = 0;
    Json options = Json::object();
    QString ticket;
    int ticketVerifies = 0; // verifies that accepted the ticket
    QString relayTicket;
    SessionSetup setup;
    QDateTime createdAt;
    Clock::time_point created;      // on the session clock
    Clock::time_point answered;     // the acceptance
    Clock::time_point lastActivity; // activation, then each traffic report
    QList<SessionReport> traffic;
    QList<SessionReport> closes;

    // "host", "viewer", or empty for a machine that takes no part.
    QString roleOf(const QString& uuid) const;
    SessionSide& side(const QString& role) { return role == u"host" ? host : viewer; }
};

class SessionStore {
public:
    using Clock = Session::Clock;

    SessionStore();

    // The session clock: real time plus what advance() added.
    Clock::time_point now() const { return Clock::now() + _offset; }
    void advance(std::chrono::milliseconds by);
    void setExpiries(const SessionExpiries& expiries);
    const SessionExpiries& expiries() const { return _expiries; }
    SessionSetup defaults;

    Session& create(const QString& hostUuid, const QString& viewerUuid, int displayIndex, Json options);
    // After the expiries are applied; null when no session has that id.
    Session* find(const QString& id);
    Session* byTicket(const QString& ticket);
    std::vector<Session*> all(); // oldest first

    // Moves the session on; an end also sets the close reason (when given) and tells onEnd.
    void setStatus(Session& session, SessionStatus status, const QString& reason = {});
    // Something besides the status changed (a report, candidates, the setup).
    void touched(Session& session);
    static void keepReport(QList<SessionReport>& list, SessionReport report);

    std::function<void(const Session&)> onChange;
    std::function<void(const Session&)> onEnd;

private:
    void sweep();
    void rearm();
    std::optional<Clock::time_point> deadline(const Session& session) const;

    std::deque<std::unique_ptr<Session>> _sessions;
    SessionExpiries _expiries;
    Clock::duration _offset{0};
    QTimer _timer; // fires at the next expiry, so that it happens (and is announced) without a request
};

} // namespace vesk::dev

// The state of this machine's sessions: the incoming requests waiting for an answer, the recent peers,
// and the one active session, watching another machine or sharing this one's screen, with the progress
// line, the error and the outcome the views show. It polls the server for requests every 5 s (only while
// the machine is enrolled and the server reachable), answers them, dials addresses and passes the
// viewer's key and pointer events on.
//
// Built by the controller on first use and owned by it; its changed() is relayed by the controller's. It
// reads the owner's state (enrolment, link, identity, settings, inventory, the capture binding) through
// what it takes, below, when it is made.
// Runs on the application's event loop. One session at a time, as its one phase says: while an acceptance
// is on its way (from the press of Accept, before the answer has reached the server) or a share runs, a
// further acceptance does nothing and a dial is refused; while a watch is dialled or runs, an acceptance is
// refused. Once an update's installer starts, both are refused.
// A session ends with the reason its close report carries: the user's own stop's, when it came first.
#pragma once

#include "async/clock.h"
#include "async/one_shot.h"
#include "session/host_session.h"
#include "session/viewer_session.h"
#include "state/client_settings.h"
#include "state/periodic_timer.h"
#include "state/problem_details.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace vesk {

class ServerApi;
class VeskBridge;

// What the session list is doing: nothing; an acceptance on its way to the server; a watch that has no
// picture yet; a watched screen; this screen shared.
enum class SessionPhase { idle, accepting, dialling, watching, sharing };
// Dialling or watching: a viewer session exists.
bool watchesAnother(SessionPhase phase);
// Accepting or sharing: this screen is, or is about to be, shared.
bool sharesThisScreen(SessionPhase phase);

// What the session list takes from its owner.
struct SessionsSetup {
    // The machine is enrolled / the server was reachable at the last target selection.
    std::function<bool()> enrolled;
    std::function<bool()> reachable;
    // This machine's address, from the identity ("" while it has none).
    std::function<QString()> address;
    // The client's reading of the settings, kept up to date by the owner.
    const ClientSettings* settings = nullptr;
    // The inventory's private addresses (none before it is collected).
    std::function<QStringList()> privateIps;
    // The core's capture binding; null in the bridge-down state.
    std::function<VeskBridge*()> captureBridge;
    std::function<QString()> desktopName;
    // An update's installer is starting: no share or watch may begin.
    std::function<bool()> startingInstaller;
    ReportProblem reportProblem;
    // Starts the request poll.
    TimerStarter startTimer;
    // The current server client (built when there is none yet), held by each fetch, answer and session
    // to its end.
    std::function<std::shared_ptr<ServerApi>()> api;
    // Writes a line to the client log, while one is open.
    std::function<void(const QString& level, const QString& text)> log;
    // How long the desktop sessions wait at each step of their road, and their clock.
    SessionIntervals intervals;
    const Clock* clock = &systemClock();
};

class Sessions : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    explicit Sessions(SessionsSetup setup);
    ~Sessions() override;

    // The incoming requests, as the server's as_host list gives them (each a map with at least "id").
    const std::vector<Json>& pending() const { return _pending; }
    // One map per recent peer: address, at, transport, status.
    const std::vector<Json>& recent() const { return _recent; }
    // The last progress line a session reported.
    const QString& progress() const { return _progress; }
    // The session error banner's text.
    const std::optional<QString>& error() const { return _error; }
    // The final reason of the last share or watch, as the server was told it.
    const std::optional<QString>& outcome() const { return _outcome; }
    const PeriodicTimer* poll() const { return _poll.get(); }
    // What the session list is doing; each change is announced. An acceptance fails back to idle, which
    // leaves everything as it was.
    SessionPhase phase() const { return _phase; }
    // The session in which this machine watches another (while dialling or watching), or shares its own
    // screen (while sharing); null otherwise.
    ViewerSession* viewing() const { return _viewing.get(); }
    HostSession* hosting() const { return _hosting.get(); }

    // Starts the 5 s poll and fetches the requests and the recent peers at once; later calls do nothing.
    void start();
    // Stops the poll and drops the listeners; a running session is not stopped.
    void dispose();
    // Fetches the pending requests; announces a change only when the set of ids changed.
    QCoro::Task<> refresh();
    // Fetches the recent peers.
    QCoro::Task<> refreshRecent();
    // Answers yes to a request and shares this screen until the share ends.
    QCoro::Task<> accept(Json request);
    // Answers no to a request.
    QCoro::Task<> decline(Json request);
    // Watches the machine with the typed address until the watch ends.
    QCoro::Task<> dial(QString text);
    // Ends the watched session with that reason ("left the session", "cancelled the request").
    QCoro::Task<> leave(QString reason);
    // Ends the share ("Stop sharing").
    QCoro::Task<> stopSharing();
    // Waits until no share or watch is set up or runs (at once when none does, or once disposed).
    QCoro::Task<> quiet();
    // Ends whatever share or watch runs, each with its close report and the release of what a viewer
    // held, and waits until none is left; an acceptance on its way becomes its share first.
    QCoro::Task<> endSessions();
    // The saved access switches changed whether a viewer may drive: a running share takes that at once.
    void applyAccess(bool inputAllowed);
    // The remote screen's key and pointer events, for the watched machine; dropped when nothing is watched.
    void sendKey(const RfbKey& key);
    void sendPointer(const RfbPointer& pointer);

    // How a session's road ended: its final reason, or its failure.
    struct RoadResult {
        std::optional<QString> outcome;
        std::exception_ptr failure;
    };

Q_SIGNALS:
    void changed();

private:
    static bool _gone(const QPointer<Sessions>& self) { return !self || self->_disposed; }
    void _notify();
    // The one place the phase changes: announces it and wakes whoever waits for a change.
    void _setPhase(SessionPhase phase);
    void _sessionsChanged();
    QCoro::Task<> _nextSessionChange();
    void _say(const QString& text);
    Say _progressCallback();
    SessionBase::OnStats _statsCallback();
    // Keeps how a session's road ended. A failure is shown, logged after `failedTo` and reported as
    // `summary`, with the session's report context and then `more`.
    void _roadEnded(const RoadResult& result, const char* role, const SessionBase& session,
                    const QString& failedTo, const QString& summary, Json more);

    SessionsSetup _setup;
    bool _disposed = false;
    std::unique_ptr<PeriodicTimer> _poll;
    // Shared with the task that runs the session, which keeps it (and the server client it borrows) until
    // its road has ended, whatever happens to this object meanwhile.
    std::shared_ptr<ViewerSession> _viewing;
    std::shared_ptr<HostSession> _hosting;
    SessionPhase _phase = SessionPhase::idle;
    std::optional<OneShot> _sessionChange;
    std::vector<Json> _pending;
    std::vector<Json> _recent;
    QString _progress;
    std::optional<QString> _error;
    std::optional<QString> _outcome;
};

// A request's id as text: a text as itself, any other value as its JSON text, "null" when absent.
QString requestId(const nlohmann::ordered_json& request);
// The machines met before, from the server's session history, against this machine's own address: per
// session the other side's address, once each, in the server's order, with when, how and how it ended.
std::vector<nlohmann::ordered_json> recentPeers(const nlohmann::ordered_json& sessions,
                                                const QString& ownAddress);
// The context of a session's problem report: the role, the peer's address, the path's label and far end,
// and the last progress line.
nlohmann::ordered_json problemContext(const char* role, const SessionBase& session, const QString& progress);

} // namespace vesk

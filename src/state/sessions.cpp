/*
 * Keeps this machine's session list: a poll timer refreshes the pending requests, and accept and
 * dial each run one session's road to its end inside the coroutine that started it. Every phase
 * change goes through _setPhase, which both emits changed() and fires the one-shot that quiet()
 * and endSessions() wait on, so those loops recheck the phase after each change. Each coroutine
 * holds a QPointer to this object and checks _gone after every suspension, since the object may be
 * destroyed or disposed meanwhile. Sessions are held by shared_ptr both in the member and in the
 * running task, so either may drop its copy first.
 */
#include "state/sessions.h"

#include "api/api_exception.h"
#include "async/spawn.h"
#include "state/address.h"

#include "json/fields.h"
#include <QSet>
#include <algorithm>

namespace vesk {

using fields::jsonText;
using Json = Sessions::Json;

namespace {

// The first poll tick comes one interval after start, which is why start also fetches once itself.
constexpr std::chrono::milliseconds kPollInterval{5000};

// Once the installer starts, this process ends within seconds and would cut a new session short.
const QString kInstallingUpdate =
    QStringLiteral("this machine is installing an update, so no session can start now");

// Turns a road's end into a value, the returned reason or any caught exception, so callers record
// either without their own try block.
QCoro::Task<Sessions::RoadResult> runRoad(QCoro::Task<QString> road) {
    Sessions::RoadResult result;
    try {
        result.outcome = co_await road;
    } catch (...) {
        result.failure = std::current_exception();
    }
    co_return result;
}

// Each entry of a server list as a map ({} for one that is not); an empty list for anything else.
std::vector<Json> mapsOf(const Json& list) {
    std::vector<Json> maps;
    if (!list.is_array()) return maps;
    for (const Json& entry : list)
        maps.push_back(entry.is_object() ? entry : Json::object());
    return maps;
}

} // namespace

Sessions::Sessions(SessionsSetup setup) : _setup(std::move(setup)) {
    // A missing clock falls back to the system clock, so dial can dereference it later.
    if (!_setup.clock) _setup.clock = &systemClock();
}

Sessions::~Sessions() {
    // dispose also fires a pending session-change one-shot, so a waiting quiet() or endSessions()
    // resumes and sees _gone.
    dispose();
}

void Sessions::_notify() {
    // After dispose nothing is emitted, even from callbacks of a session that still runs.
    if (!_disposed) Q_EMIT changed();
}

QString requestId(const Json& request) {
    const Json* id = fields::member(request, "id");
    if (!id) return QStringLiteral("null");
    if (id->is_string()) return QString::fromStdString(id->get_ref<const std::string&>());
    // A number 42 and a string "42" both become the text "42"; an object becomes its dumped JSON
    // text.
    return QString::fromStdString(id->dump());
}

void Sessions::start() {
    // A set _poll marks a started list, so a second start, or one after dispose, does nothing.
    if (_poll || _disposed) return;
    // The tick captures the raw pointer; the timer lives in _poll, which dispose and destruction
    // reset, so no tick comes after that.
    _poll = _setup.startTimer(kPollInterval, [this] { spawn(refresh()); });
    spawn(refresh());
    spawn(refreshRecent());
}

void Sessions::dispose() {
    if (_disposed) return;
    // Order matters: the poll stops, _disposed blocks further emits, connections are cut, and last
    // any waiter on a session change is woken to see the disposal.
    _poll.reset();
    _disposed = true;
    disconnect(this, &Sessions::changed, nullptr, nullptr);
    _sessionsChanged();
}

bool watchesAnother(SessionPhase phase) {
    return phase == SessionPhase::dialling || phase == SessionPhase::watching;
}

bool sharesThisScreen(SessionPhase phase) {
    return phase == SessionPhase::accepting || phase == SessionPhase::sharing;
}

void Sessions::_setPhase(SessionPhase phase) {
    _phase = phase;
    _notify();
    _sessionsChanged();
}

void Sessions::_sessionsChanged() {
    // std::exchange clears the member before firing, so a resumed waiter asking for the next
    // change gets a fresh one-shot, not the fired one.
    if (_sessionChange) std::exchange(_sessionChange, std::nullopt)->fire();
}

QCoro::Task<> Sessions::_nextSessionChange() {
    // All waiters share one one-shot until the next change fires it.
    if (!_sessionChange) _sessionChange.emplace();
    co_await OneShot(*_sessionChange);
}

QCoro::Task<> Sessions::quiet() {
    const QPointer<Sessions> self(this);
    // Loops rather than waiting once, because a change can move to another non-idle phase, such as
    // accepting to sharing.
    while (!_gone(self) && _phase != SessionPhase::idle)
        co_await _nextSessionChange();
}

QCoro::Task<> Sessions::endSessions() {
    const QPointer<Sessions> self(this);
    while (!_gone(self) && _phase != SessionPhase::idle) {
        if (_phase == SessionPhase::sharing) {
            // Copied into a local so the session outlives its stop even if the road ends and
            // resets _hosting meanwhile.
            const std::shared_ptr<HostSession> hosting = _hosting;
            co_await hosting->stop();
        } else if (watchesAnother(_phase)) {
            const std::shared_ptr<ViewerSession> viewing = _viewing;
            co_await viewing->stop(_phase == SessionPhase::dialling ? QStringLiteral("cancelled the request")
                                                                    : QStringLiteral("left the session"));
        }
        // The stopped road ends on a later turn, and an acceptance on its way becomes a share.
        if (!_gone(self) && _phase != SessionPhase::idle) co_await _nextSessionChange();
    }
}

QCoro::Task<> Sessions::refresh() {
    // A skipped or failed poll leaves the previous list in place.
    if (!_setup.enrolled() || !_setup.reachable()) co_return;
    const QPointer<Sessions> self(this);
    const std::shared_ptr<ServerApi> api = _setup.api();
    Json answer;
    try {
        answer = co_await api->pendingSessions();
    } catch (const VeskError&) {
        co_return;
    }
    if (_gone(self)) co_return;
    std::vector<Json> listed = mapsOf(fields::list(answer, "as_host"));
    // Id sets are compared, not lists: before {a,b} and after {b,a} announce nothing, though the
    // new list is still stored.
    QSet<QString> before, after;
    for (const Json& request : _pending)
        before.insert(requestId(request));
    for (const Json& request : listed)
        after.insert(requestId(request));
    _pending = std::move(listed);
    if (before != after) _notify();
}

QCoro::Task<> Sessions::refreshRecent() {
    // Unlike refresh, reachability is not checked here.
    if (!_setup.enrolled()) co_return;
    const QPointer<Sessions> self(this);
    const std::shared_ptr<ServerApi> api = _setup.api();
    Json history;
    try {
        history = co_await api->sessionHistory();
    } catch (const VeskError&) {
        co_return;
    }
    if (_gone(self)) co_return;
    _recent = recentPeers(history, _setup.address());
    _notify();
}

std::vector<Json> recentPeers(const Json& sessions, const QString& own) {
    std::vector<Json> peers;
    QSet<QString> seen;
    for (const Json& session : mapsOf(sessions)) {
        const QString host = fields::textOr(fields::object(session, "host"), "address");
        const QString viewer = fields::textOr(fields::object(session, "viewer"), "address");
        // The side that is not this machine is the peer: own "A", host "A", viewer "B" gives "B";
        // when neither side matches, the host is taken.
        const QString peer = host == own ? viewer : host;
        // Only the first session per peer, in the server's order, sets its at, transport and
        // status.
        if (peer.isEmpty() || seen.contains(peer)) continue;
        seen.insert(peer);
        peers.push_back(Json{{"address", jsonText(peer)},
                             {"at", session.value("started_at", Json())},
                             {"transport", session.value("transport", Json())},
                             {"status", session.value("status", Json())}});
    }
    return peers;
}

QCoro::Task<> Sessions::decline(Json request) {
    const QPointer<Sessions> self(this);
    const QString id = requestId(request);
    const std::shared_ptr<ServerApi> api = _setup.api();
    try {
        co_await api->respondSession(id, false, QStringLiteral("refused by the operator"));
    } catch (const ApiException& e) {
        // A refused answer leaves the request listed and shows the server's detail; the list is
        // trimmed only once the server took the refusal.
        if (_gone(self)) co_return;
        _error = e.detail();
        _notify();
        co_return;
    }
    if (_gone(self)) co_return;
    // Removes every entry with that id, without waiting for the next poll.
    std::erase_if(_pending, [&](const Json& r) { return requestId(r) == id; });
    _notify();
}

void Sessions::_say(const QString& text) {
    _progress = text;
    _notify();
    if (_setup.log) _setup.log(QStringLiteral("info"), text);
}

Say Sessions::_progressCallback() {
    // The callbacks hold a QPointer because a session may report after this object is destroyed;
    // they then do nothing.
    return [self = QPointer<Sessions>(this)](const QString& text) {
        if (self) self->_say(text);
    };
}

SessionBase::OnStats Sessions::_statsCallback() {
    return [self = QPointer<Sessions>(this)](const SessionStats&) {
        if (self) self->_notify();
    };
}

Json problemContext(const char* role, const SessionBase& session, const QString& progress) {
    return Json{{"role", role},
                {"peer", jsonText(fields::textOr(session.peer(), "address"))},
                {"via", jsonText(session.via())},
                {"endpoint", jsonText(session.endpoint())},
                {"progress", jsonText(progress)}};
}

void Sessions::_roadEnded(const RoadResult& result, const char* role, const SessionBase& session,
                          const QString& failedTo, const QString& summary, Json more) {
    // A stop closes the connection before the protocol notices: the session ended as the server was told.
    if (result.outcome) _outcome = session.finished() ? session.closeReason() : *result.outcome;
    // Only a failure goes further: it becomes the banner error, a log line and a report.
    if (!result.failure) return;
    const QString failure = errorText(result.failure);
    _error = failure;
    if (_setup.log) _setup.log(QStringLiteral("error"), failedTo + failure);
    Json extra = problemContext(role, session, _progress);
    // Keys in more replace context keys of the same name.
    for (auto& [key, value] : more.items())
        extra[key] = std::move(value);
    _setup.reportProblem(summary,
                         {result.failure, std::move(extra), QStringLiteral("error"), session.sessionId()});
}

QCoro::Task<> Sessions::accept(Json request) {
    // A second press while accepting or sharing returns without touching the error.
    if (sharesThisScreen(_phase)) co_return;
    const QString id = requestId(request);
    if (_setup.startingInstaller()) {
        _error = kInstallingUpdate;
        _notify();
        co_return;
    }
    if (watchesAnother(_phase)) {
        _error = QStringLiteral("this machine is already watching another screen");
        _notify();
        co_return;
    }
    VeskBridge* bridge = _setup.captureBridge();
    if (!bridge) {
        _error = QStringLiteral("this machine has no screen to share");
        _notify();
        co_return;
    }
    // The previous error and outcome are cleared only once the acceptance really begins.
    _error.reset();
    _outcome.reset();
    // Held from here, before the answer goes out: a second press, or a dial, meanwhile starts nothing.
    _setPhase(SessionPhase::accepting);
    const QPointer<Sessions> self(this);
    const std::shared_ptr<ServerApi> api = _setup.api();
    try {
        co_await api->respondSession(id, true, QString());
    } catch (const ApiException& e) {
        if (_gone(self)) co_return;
        _error = e.detail();
        _setPhase(SessionPhase::idle);
        _setup.reportProblem(QStringLiteral("the server would not let this machine share its screen"),
                             {std::current_exception(), Json{{"role", "host"}, {"request", jsonText(id)}},
                              QStringLiteral("error"), id});
        co_return;
    } catch (...) {
        if (!_gone(self)) _setPhase(SessionPhase::idle);
        throw;
    }
    if (_gone(self)) co_return;

    // The settings are read once here, when the share is built.
    const auto session =
        std::make_shared<HostSession>(*api, *bridge,
                                      HostSessionSetup{.desktopName = _setup.desktopName(),
                                                       .fps = _setup.settings->hostFps,
                                                       .port = _setup.settings->listeningPort,
                                                       .say = _progressCallback(),
                                                       .onStats = _statsCallback(),
                                                       .privateIps = _setup.privateIps(),
                                                       .sessionId = id,
                                                       .inputAllowed = _setup.settings->inputAllowed,
                                                       .intervals = _setup.intervals,
                                                       .clock = _setup.clock});
    _hosting = session;
    // The accepted request leaves the pending list at once.
    std::erase_if(_pending, [&](const Json& r) { return requestId(r) == id; });
    _setPhase(SessionPhase::sharing);

    // Suspends until the share's road ends, whichever way it ends.
    const RoadResult result = co_await runRoad(session->share());
    if (_gone(self)) co_return;
    Json attempts = Json::array();
    for (const QString& attempt : session->attempts())
        attempts.push_back(jsonText(attempt));
    _roadEnded(result, "host", *session, QStringLiteral("this machine could not share its screen: "),
               QStringLiteral("could not share this screen"), Json{{"attempts", std::move(attempts)}});
    // The share is released and idle restored only after the report; then both lists are fetched
    // again.
    _hosting.reset();
    _setPhase(SessionPhase::idle);
    spawn(refresh());
    spawn(refreshRecent());
}

QCoro::Task<> Sessions::dial(QString text) {
    // An invalid address is refused before the phase is looked at, so this error shows even while
    // a watch runs.
    const std::optional<QString> address = parseAddress(text);
    if (!address) {
        _error = addressRule();
        _notify();
        co_return;
    }
    // A dial while already watching is ignored silently, unlike one while sharing.
    if (watchesAnother(_phase)) co_return;
    if (_setup.startingInstaller()) {
        _error = kInstallingUpdate;
        _notify();
        co_return;
    }
    if (sharesThisScreen(_phase)) {
        _error = QStringLiteral("this machine is already sharing its screen");
        _notify();
        co_return;
    }
    _error.reset();
    _outcome.reset();
    // Set directly rather than through _say, so it is not logged and is announced with the phase
    // change below.
    _progress = QStringLiteral("asking ") + formatAddress(*address) + QStringLiteral(" for its screen");
    const QPointer<Sessions> self(this);
    const std::shared_ptr<ServerApi> api = _setup.api();
    // The clock is dereferenced here; the constructor made sure it is set.
    const auto session = std::make_shared<ViewerSession>(
        *address, *api, _setup.settings->listeningPort, _progressCallback(), _statsCallback(),
        _setup.settings->viewerOffer, _setup.privateIps(), _setup.intervals, *_setup.clock);
    // The first picture turns the dial into a watch.
    session->viewer().onFrame = [self](qint64) {
        if (!self) return;
        // Only the first frame changes the phase; later frames just announce a change.
        if (self->_phase == SessionPhase::dialling)
            self->_setPhase(SessionPhase::watching);
        else
            self->_notify();
    };
    // _viewing is set before the phase, so whoever reacts to dialling finds the session.
    _viewing = session;
    _setPhase(SessionPhase::dialling);

    const RoadResult result = co_await runRoad(session->watch());
    if (_gone(self)) co_return;
    _roadEnded(result, "viewer", *session, QStringLiteral("this machine could not watch that screen: "),
               QStringLiteral("could not watch ") + *address, Json{{"display_index", 0}});
    _viewing.reset();
    _setPhase(SessionPhase::idle);
    // Unlike the end of a share, only the recent peers are fetched again.
    spawn(refreshRecent());
}

QCoro::Task<> Sessions::leave(QString reason) {
    // Held here too, so the session outlives its stop even when its road ends first.
    const std::shared_ptr<ViewerSession> session = _viewing;
    // With no watched session this does nothing.
    if (session) co_await session->stop(std::move(reason));
}

QCoro::Task<> Sessions::stopSharing() {
    const std::shared_ptr<HostSession> session = _hosting;
    if (session) co_await session->stop();
}

void Sessions::applyAccess(bool inputAllowed) {
    if (_hosting) _hosting->applyAccess(inputAllowed);
}

void Sessions::sendKey(const RfbKey& key) {
    if (_viewing) _viewing->viewer().sendKey(key);
}

void Sessions::sendPointer(const RfbPointer& pointer) {
    if (_viewing) _viewing->viewer().sendPointer(pointer);
}

} // namespace vesk

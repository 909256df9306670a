// The application's one state object. It owns the binding of the native core, the settings and identity
// maps, the server policy, the server target with its ServerApi, the registration's heartbeat, the machine
// inventory, the session list (Sessions), the update control (UpdateControl) and the problem reporter
// (Diagnostics). Every view reads its fields through the getters below and calls its actions; each change
// is announced by the one signal changed(), which the session list's and the update control's own changes
// are relayed through as well.
//
// Runs on the application's event loop; no locks. The actions are coroutines that the views start without
// waiting for them (through spawn); two actions may run at once, and the later writer of a field wins.
// `busy` is a hint for the views (disable the buttons), not a guard. The controller may be destroyed while
// actions are in flight: they then end quietly at their next step.
#pragma once

#include "api/server_api.h"
#include "api/server_target.h"
#include "async/clock.h"
#include "async/one_shot.h"
#include "session/session_intervals.h"
#include "state/client_settings.h"
#include "state/periodic_timer.h"
#include "state/problem_details.h"
#include "state/update_control.h"
#include "system/diagnostics.h"
#include "system/machine_info.h"
#include "update/updater.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk {

class AppLog;
class Sessions;
class VeskBridge;

// Reachability of the server's API as the last target selection found it.
enum class LinkStatus { unknown, reachable, unreachable };
// "unknown", "reachable", "unreachable"
QString nameOf(LinkStatus status);
// "LinkStatus.<name>"
QString toString(LinkStatus status);

// Binds the native core at start-up: the program's entry passes VeskBridge::instance; a test passes a
// binder that opens a library of its choice. A failure to bind is a VeskBridgeException.
using BridgeBinder = std::function<VeskBridge&()>;

// What the controller takes from its surroundings instead of reaching for it: time, the API's time-outs,
// its timers, the machine inventory and the end of the process after an update.
struct ControllerSetup {
    const Clock* clock = &systemClock();
    ApiTimeouts apiTimeouts;
    TimerStarter startTimer = qtTimers();
    // Collects the machine inventory, ending the tools it runs once `stop` fires (the controller is
    // disposed); when empty, collectMachineInfo() with runTool under that stop.
    std::function<QCoro::Task<MachineInfo>(OneShot stop)> collectInventory;
    // How long the desktop sessions wait at each step of their road.
    SessionIntervals sessionIntervals;
};

class ClientController : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // Builds the problem reporter and publishes it as Diagnostics::current, replacing any earlier one.
    explicit ClientController(BridgeBinder bindBridge, ControllerSetup setup = {}, QObject* parent = nullptr);
    ~ClientController() override;
    ClientController(const ClientController&) = delete;
    ClientController& operator=(const ClientController&) = delete;

    // --- Fields, in their order. Maps are replaced whole, never edited in place.

    // The binding of the native core, set by start(); null before, or when binding failed.
    VeskBridge* bridge() const { return _bridge; }
    // The message of the binding failure that stopped start-up; while set, the status page explains that
    // the native library is not loaded, and the actions that need the core do nothing.
    const std::optional<QString>& bridgeError() const { return _bridgeError; }
    // The settings document as config.load or config.save last answered it, and the client's reading of
    // the members it acts on.
    const Json& settings() const { return _settings; }
    const ClientSettings& clientSettings() const { return _clientSettings; }
    // The last identity.state answer; {"registered": false} until start-up reads it.
    const Json& identity() const { return _identity; }
    const Json& paths() const { return _paths; }
    const Json& hello() const { return _hello; }
    // The body of the last GET /v1/config answer.
    const Json& serverConfig() const { return _serverConfig; }
    // The server's policy, from the configuration, a handshake or a heartbeat answer.
    const Json& policy() const { return _policy; }
    LinkStatus link() const { return _link; }
    // The native ABI version, 2 once start-up has bound the core; 0 before.
    int abi() const { return _abi; }
    // The error banner's text.
    const std::optional<QString>& error() const { return _error; }
    // A target selection, settings save, enrolment, handshake or address change is running.
    bool busy() const { return _busy; }
    const std::optional<ServerTarget>& target() const { return _target; }
    const PeriodicTimer* heartbeatTimer() const { return _heartbeatTimer.get(); }
    // The core, once start-up has bound it, loaded the settings and read the identity; the session list
    // shares the screen through it. Null in the bridge-down state.
    VeskBridge* captureBridge() const { return _captureBridge; }
    const std::optional<MachineInfo>& machine() const { return _machine; }
    // The screen seat: the capture.probe answer, or {can_share: false, reason: "<code>: <message>"}.
    const Json& seat() const { return _seat; }
    // The problem reporter, published as Diagnostics::current while this controller lives.
    Diagnostics& diagnostics() { return *_diagnostics; }
    // Heartbeats answered in this run, and when the last one was (local time).
    int beats() const { return _beats; }
    const std::optional<QDateTime>& lastBeat() const { return _lastBeat; }
    // The notice banner's text (success and information).
    const std::optional<QString>& notice() const { return _notice; }
    // The "source" of the last identity.enrollment_key answer ("" for none).
    const QString& enrollmentKeySource() const { return _enrollmentKeySource; }
    // The server refused an enrolment without a key because it requires one.
    bool enrollmentKeyRequired() const { return _enrollmentKeyRequired; }
    // Counts the settings documents applied; the settings editor reloads its draft when it changes.
    int settingsRevision() const { return _settingsRevision; }

    // --- Derived properties.

    // The identity's "registered" is the boolean true.
    bool enrolled() const;
    // "<name> (<host>:<port>)" of the target, or "the configured server" while none is resolved.
    QString serverLabel() const;
    // The first number of connection.port_range; 5900 when it does not read.
    int listeningPort() const { return _clientSettings.listeningPort; }
    // client_name when set, else the inventory's host name, else the system's.
    QString desktopName() const;
    // The current server client, for the caller to hold to the end of what it does with it; built for
    // the target (or the built-in production target while none is resolved) when there is none yet.
    std::shared_ptr<ServerApi> api();
    // The current server client without building one: null before the first target selection.
    const std::shared_ptr<ServerApi>& currentApi() const { return _api; }
    // The session list, built on first use; its changes are announced again by this controller.
    Sessions& sessions();
    // The update control: the offer, the check and the installation; its changes are announced again by
    // this controller.
    UpdateControl& updates() { return *_updates; }
    const UpdateControl& updates() const { return *_updates; }
    // The policy does not forbid it (address_change_allowed is not false) and the machine is enrolled.
    bool canChangeAddress() const;
    bool hasEnrollmentKey() const;
    // The server is reachable and its policy says nothing at all about enrolment requirements.
    bool serverPredatesSelfEnrolment() const;

    // --- Actions.

    // Start-up: binds the core, reads the settings and identity, selects the target, probes the machine,
    // resumes the registration, watches for updates and starts the session list, then announces the
    // change. Called once.
    QCoro::Task<> start();
    // Resolves the target, builds a new ServerApi, fetches the configuration and tests reachability
    // ("Re-check"). The new link carries the registration's token while it talks to the same server, and
    // starts without one for another; a reachable server then gives it a fresh token at once by a
    // handshake, when the machine is enrolled and holds a secret. Calls under way finish on the link they
    // started with.
    QCoro::Task<> selectTarget();
    // Collects the machine inventory and probes the screen seat ("Re-detect").
    QCoro::Task<> probeSystem();
    // Saves a whole settings document through the core; false when the core refused it (the refusal is
    // then in error()). A stored save acts on what it changed: it selects the target afresh only for
    // another server target, host or port, hands the access switches to a running share only when they
    // changed, and restarts the update timer only for another check interval.
    QCoro::Task<bool> saveSettings(Json settings);

    // Registration: "Enrol now", "Enrol with this key", "Re-handshake", the heartbeat tick, forgetting the
    // registration and changing the address (true when the address was changed).
    QCoro::Task<> enrolAutomatically();
    QCoro::Task<> enrol(QString key);
    QCoro::Task<> handshake();
    QCoro::Task<> beat();
    QCoro::Task<> forget();
    QCoro::Task<bool> changeAddress(QString text);
    void stopHeartbeat();

    // Ends the controller: timers cancelled, the inventory's tools killed (so that start-up ends too),
    // Sessions disposed, the ServerApi closed, the problem reporter withdrawn, listeners dropped. A
    // running session is not stopped.
    void dispose();

    // A copy of a map in which every nested map is copied too.
    static Json deepCopy(const Json& map);
    // A copy of the settings whose advanced.last_version holds version.
    Json withValue(const QString& version) const;
    // The facts every problem report carries; never the token, the secret or the enrolment key.
    Json diagnosticFacts() const;
    // Hands a problem to the reporter, without a stack trace.
    void reportProblem(const QString& message, ProblemDetails details = {});

Q_SIGNALS:
    // Something the views show has changed (the session list's changes included).
    void changed();

private:
    // The controller was destroyed or disposed while an action waited: the action ends there.
    static bool _gone(const QPointer<ClientController>& self) { return !self || self->_disposed; }
    void _notify();
    void _log(const QString& level, const QString& text) const;
    VeskBridge& _core() const;
    bool _bindCore();
    void _applySettings(const Json& settings);
    ServerTarget _resolveTarget() const;
    // The target selection without the handshake that follows it.
    QCoro::Task<> _selectTarget();
    void _replaceApi(std::shared_ptr<ServerApi> api);
    // A new server client for target, carrying the current client's token when it talks to the same
    // server.
    std::shared_ptr<ServerApi> _linkFor(const ServerTarget& target) const;
    // The link shares the current link's token, so what it is given is the registration's own.
    bool _isCurrent(const ServerApi& link) const;
    QCoro::Task<MachineInfo> _collectInventory();
    // What the reporter withholds: the current token, the machine secret and the enrolment key.
    QStringList _credentials() const;
    QDateTime _now() const;

    // Registration (client_registration.cpp).
    QCoro::Task<> _resumeRegistration();
    QCoro::Task<Json> _registrationProfile();
    Json _refreshFields() const;
    QString _secret();
    // The identity says the core keeps the machine's secret.
    bool _holdsSecret() const;
    void _adopt(const Registration& registration, ServerApi& link);
    void _startHeartbeat(const Json& policy);
    bool _tokenIsAging() const;
    QCoro::Task<> _renew(std::shared_ptr<ServerApi> link);
    void _setToken(ServerApi& link, const QString& token, qint64 expiresAt);

    // Collects the inventory when none is held; false when the controller went away meanwhile.
    QCoro::Task<bool> _ensureInventory();
    // What the update control asks of the controller: advanced.last_version stored through the core (the
    // core's refusal, or none), and the sessions quiet or ended.
    std::optional<QString> _storePendingVersion(const QString& version);
    QCoro::Task<> _sessionsQuiet();
    QCoro::Task<> _endSessions();

    BridgeBinder _bindBridge;
    ControllerSetup _setup;
    bool _disposed = false;
    // Fired by dispose(): what the controller waits on ends its work.
    OneShot _stop;
    std::shared_ptr<AppLog> _appLog;

    VeskBridge* _bridge = nullptr;
    std::optional<QString> _bridgeError;
    Json _settings = Json::object();
    ClientSettings _clientSettings = readClientSettings(Json::object());
    Json _identity = Json{{"registered", false}};
    Json _paths = Json::object();
    Json _hello = Json::object();
    Json _serverConfig = Json::object();
    Json _policy = Json::object();
    LinkStatus _link = LinkStatus::unknown;
    int _abi = 0;
    std::optional<QString> _error;
    bool _busy = false;
    std::optional<ServerTarget> _target;
    std::shared_ptr<ServerApi> _api;
    std::unique_ptr<PeriodicTimer> _heartbeatTimer;
    std::unique_ptr<UpdateControl> _updates;
    VeskBridge* _captureBridge = nullptr;
    std::unique_ptr<Sessions> _sessions;
    std::optional<MachineInfo> _machine;
    Json _seat = Json::object();
    std::unique_ptr<Diagnostics> _diagnostics;
    int _beats = 0;
    std::optional<QDateTime> _lastBeat;
    std::optional<QString> _notice;
    QString _enrollmentKeySource;
    bool _enrollmentKeyRequired = false;
    int _settingsRevision = 0;
};

} // namespace vesk

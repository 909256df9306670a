/*
 * Holds the client's state for its views. It binds the native bridge, loads settings and identity,
 * chooses the server target and its ServerApi link, and probes the machine. It creates the
 * UpdateControl, and the Sessions on first use, giving each callbacks into its own fields. start
 * runs the steps in a fixed order, and after each await a coroutine checks _gone(self) before
 * touching members. Every change reaches the views through _notify until dispose, which fires the
 * stop signal and tears everything down once.
 */
#include "state/client_controller.h"

#include "native/vesk_bridge.h"
#include "state/sessions.h"
#include "system/app_log.h"
#include "system/inventory_platform.h"
#include "update/updater.h"
#include "version.h"

#include "json/fields.h"
#include <QDir>
#include <QPointer>
#include <QStringList>
#include <QSysInfo>

#ifndef VESK_PRODUCTION_HOST
#error "the build names the production broker's host in VESK_PRODUCTION_HOST"
#endif

namespace vesk {

using fields::jsonText;
using Json = ClientController::Json;

namespace {

// Used for any named target that the configuration does not describe, other than "production".
const char* const kDevelopmentHost = "127.0.0.1";

// A map written for a log line: "{key: value, ...}", texts without quotes, nested maps the same way.
QString describe(const Json& value) {
    // Texts unquoted, everything else through dump: {"can_share": false, "reason": "x"} gives
    // "{can_share: false, reason: x}".
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
    QStringList parts;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            parts << QString::fromStdString(key) + QStringLiteral(": ") + describe(member);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.is_array()) {
        for (const Json& element : value)
            parts << describe(element);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return QString::fromStdString(value.dump());
}

} // namespace

QString nameOf(LinkStatus status) {
    switch (status) {
    case LinkStatus::reachable:
        return QStringLiteral("reachable");
    case LinkStatus::unreachable:
        return QStringLiteral("unreachable");
    case LinkStatus::unknown:
        // Falls out to the return below, so any value outside the listed cases also reads
        // "unknown".
        break;
    }
    return QStringLiteral("unknown");
}

QString toString(LinkStatus status) {
    // For example "LinkStatus.reachable".
    return QStringLiteral("LinkStatus.") + nameOf(status);
}

ClientController::ClientController(BridgeBinder bindBridge, ControllerSetup setup, QObject* parent)
    : QObject(parent), _bindBridge(std::move(bindBridge)), _setup(std::move(setup)) {
    // Filled in here so that the rest of the class can use the clock and the timer factory without
    // checks.
    if (!_setup.clock) _setup.clock = &systemClock();
    if (!_setup.startTimer) _setup.startTimer = qtTimers();
    // The lambdas read _api and the facts at each report, so a later link replacement or probe
    // shows up there.
    _diagnostics = std::make_unique<Diagnostics>([this] { return _api; },
                                                 [this] { return diagnosticFacts(); }, *_setup.clock);
    _diagnostics->setSecretsSource([this] { return _credentials(); });
    Diagnostics::setCurrent(_diagnostics.get());
    // Every callback captures this; _updates is a member, so it is destroyed along with the
    // controller.
    _updates = std::make_unique<UpdateControl>(UpdateControlSetup{
        .bridgeDown = [this] { return _bridgeError.has_value(); },
        .enrolled = [this] { return enrolled(); },
        .settings = &_clientSettings,
        .machine = &_machine,
        .dataDir = [this] { return fields::text(_paths, "data_dir"); },
        .reportProblem = [this](const QString& message,
                                ProblemDetails details) { reportProblem(message, std::move(details)); },
        .startTimer = _setup.startTimer,
        .clock = _setup.clock,
        .api = [this] { return api(); },
        .ensureInventory = [this] { return _ensureInventory(); },
        .storePendingVersion = [this](const QString& version) { return _storePendingVersion(version); },
        .sessionsQuiet = [this] { return _sessionsQuiet(); },
        .endSessions = [this] { return _endSessions(); },
        .setNotice = [this](const QString& text) { _notice = text; },
        .log = [this](const QString& level, const QString& text) { _log(level, text); }});
    connect(_updates.get(), &UpdateControl::changed, this, &ClientController::_notify);
}

ClientController::~ClientController() {
    // dispose returns at once when it has already run.
    dispose();
}

void ClientController::_notify() {
    // Once disposed, changes announce nothing.
    if (!_disposed) Q_EMIT changed();
}

void ClientController::_log(const QString& level, const QString& text) const {
    // Without an opened log, lines are dropped.
    if (_appLog) _appLog->line(level, text);
}

VeskBridge& ClientController::_core() const {
    // The same exception type the bridge raises, so callers that catch bridge failures also cover
    // the unbound case.
    if (!_bridge)
        throw VeskBridgeException(QStringLiteral("not_bound"),
                                  QStringLiteral("the native library is not loaded"));
    return *_bridge;
}

QDateTime ClientController::_now() const {
    return QDateTime::fromMSecsSinceEpoch(_setup.clock->unixMilliseconds());
}

// --- Start-up

QCoro::Task<> ClientController::start() {
    const QPointer<ClientController> self(this);
    // A failed bind has already recorded _bridgeError and notified, so start ends here.
    if (!_bindCore()) co_return;
    // The resumption below handshakes once the machine is probed.
    co_await _selectTarget();
    if (_gone(self)) co_return;
    co_await probeSystem();
    if (_gone(self)) co_return;
    co_await _resumeRegistration();
    if (_gone(self)) co_return;
    co_await _updates->watch();
    if (_gone(self)) co_return;
    // Creates the Sessions through sessions() if needed, only after the target, probe,
    // registration and update steps.
    sessions().start();
    // Start-up's last steps (the enrolment key read among them) change what a view shows without an
    // announcement of their own.
    _notify();
}

bool ClientController::_bindCore() {
    try {
        // A bridge bound by an earlier call is kept; the binder runs only while none is held.
        if (!_bridge) _bridge = &_bindBridge();
        _hello = _bridge->hello();
        _abi = VeskBridge::abi;
        _paths = _bridge->paths();
        // Never a shared temporary folder, where another user could plant a link in the log's place.
        const QString logDir = fields::text(_paths, "log_dir").value_or(QString());
        QString noLog = QStringLiteral("the native library named no log folder");
        // An empty log_dir opens nothing; noLog then carries the text printed below.
        _appLog = logDir.isEmpty() ? nullptr : AppLog::open(logDir, &noLog);
        if (!_appLog) qWarning().noquote() << QStringLiteral("this run keeps no client log:") << noLog;
        _log(QStringLiteral("info"), QStringLiteral("Vesk Duvodaz ") + QLatin1String(kClientVersion) +
                                         QStringLiteral(" started on ") + QLatin1String(system::kOsFamily) +
                                         QLatin1Char(' ') + QSysInfo::prettyProductName());
        // A load answer without "settings" applies an empty object.
        _applySettings(_bridge->call("config.load").value("settings", Json::object()));
        // Read into a local first, so a throw leaves the previous _identity in place.
        Json identity = _bridge->identity();
        _identity = std::move(identity);
        // Set only after every step succeeded; Sessions reads it through its captureBridge
        // callback.
        _captureBridge = _bridge;
        return true;
    } catch (const VeskBridgeException& e) {
        // From here on, saveSettings and _storePendingVersion return early, and UpdateControl's
        // bridgeDown reports true.
        _bridgeError = e.detail();
        _log(QStringLiteral("error"), QStringLiteral("the native library refused to start: ") + e.detail());
        _notify();
        return false;
    }
}

void ClientController::_applySettings(const Json& settings) {
    // The previous value, so that sessions hear about input access only when it changes, and only
    // if they exist.
    const bool inputAllowed = _clientSettings.inputAllowed;
    _settings = settings.is_object() ? settings : Json::object();
    _clientSettings = readClientSettings(_settings);
    // Bumped on every apply, whether anything changed or not.
    ++_settingsRevision;
    if (_sessions && _clientSettings.inputAllowed != inputAllowed)
        _sessions->applyAccess(_clientSettings.inputAllowed);
}

// --- The server target

ServerTarget ClientController::_resolveTarget() const {
    const QString& name = _clientSettings.serverTarget;
    const int port = _clientSettings.apiPort;
    // A custom target takes its host and port from the settings alone.
    if (name == u"custom") return ServerTarget(name, _clientSettings.serverHost, port);

    // An entry of the last configuration answer; one without a text host is not usable.
    const Json targets = fields::object(_serverConfig, "targets");
    const Json entry = fields::object(targets, name.toStdString().c_str());
    if (const auto host = fields::text(entry, "host"))
        return ServerTarget(name, *host, fields::wholeInt(entry, "api_port").value_or(port));
    const bool production = name == u"production";
    return ServerTarget(name, QString::fromLatin1(production ? VESK_PRODUCTION_HOST : kDevelopmentHost),
                        port);
}

void ClientController::_replaceApi(std::shared_ptr<ServerApi> api) {
    // Dropped, not closed: the old link closes with its last holder (a share or watch, an acceptance on its
    // way, a download, a result report), whose calls a close under them failed with "the client was closed".
    _api = std::move(api);
}

std::shared_ptr<ServerApi> ClientController::api() {
    // Called before any target was chosen, this creates a production link on the default port
    // without setting _target.
    if (!_api)
        _api = _linkFor(_target.value_or(ServerTarget(
            QStringLiteral("production"), QString::fromLatin1(VESK_PRODUCTION_HOST), kDefaultApiPort)));
    return _api;
}

std::shared_ptr<ServerApi> ClientController::_linkFor(const ServerTarget& target) const {
    // The token belongs to the registration with a server: every link to that server carries the one
    // token, and a link to another server starts without it.
    SharedToken token = _api && _api->target().sameServer(target) ? _api->sharedToken() : nullptr;
    return std::make_shared<ServerApi>(target, _setup.apiTimeouts, *_setup.clock, std::move(token));
}

bool ClientController::_isCurrent(const ServerApi& link) const {
    // Compares shared tokens, not objects, so a different link object to the same server also
    // counts as current.
    return _api && _api->sharedToken() == link.sharedToken();
}

QCoro::Task<> ClientController::selectTarget() {
    const QPointer<ClientController> self(this);
    co_await _selectTarget();
    if (_gone(self)) co_return;
    // A link to another server has no token: a dial or an Accept right after the save would be refused
    // until a heartbeat's refusal brought the handshake, up to an interval later.
    if (_link == LinkStatus::reachable && enrolled() && _holdsSecret()) co_await handshake();
}

QCoro::Task<> ClientController::_selectTarget() {
    const QPointer<ClientController> self(this);
    _target = _resolveTarget();
    // Replaced before the requests, so the configuration below comes from the new target.
    _replaceApi(_linkFor(*_target));
    _busy = true;
    _error.reset();
    _notify();
    // The local holder keeps this link alive across the awaits even if a later selection replaces
    // _api.
    const std::shared_ptr<ServerApi> api = _api;
    try {
        Json config = co_await api->config();
        if (_gone(self)) co_return;
        _serverConfig = std::move(config);
        _policy = fields::object(_serverConfig, "policy");
        // Asked only after the configuration arrived; a failing config skips it and lands in the
        // catch below.
        const bool reachable = co_await api->reachable();
        if (_gone(self)) co_return;
        _link = reachable ? LinkStatus::reachable : LinkStatus::unreachable;
    } catch (const VeskError& e) {
        if (_gone(self)) co_return;
        _link = LinkStatus::unreachable;
        _error = e.message();
    } catch (...) {
        // Any other failure clears _busy, if the controller still exists, and propagates without a
        // notification.
        if (self) _busy = false;
        throw;
    }
    _busy = false;
    _notify();
}

// --- The machine

QCoro::Task<bool> ClientController::_ensureInventory() {
    // Already probed: nothing to collect.
    if (_machine) co_return true;
    const QPointer<ClientController> self(this);
    MachineInfo machine = co_await _collectInventory();
    if (!self) co_return false;
    // probeSystem may have filled _machine during the await; the result already there is kept.
    if (!_machine) _machine = std::move(machine);
    co_return true;
}

QCoro::Task<MachineInfo> ClientController::_collectInventory() {
    // An injected collector takes precedence over the real tools.
    if (_setup.collectInventory) return _setup.collectInventory(_stop);
    return collectMachineInfo([stop = _stop](QString program, QStringList arguments) {
        // Each tool runs within kToolLimit and receives a copy of the controller's stop signal.
        return runTool(std::move(program), std::move(arguments), kToolLimit, stop);
    });
}

QCoro::Task<> ClientController::probeSystem() {
    const QPointer<ClientController> self(this);
    MachineInfo machine = co_await _collectInventory();
    if (_gone(self)) co_return;
    // Unlike _ensureInventory, a probe always replaces what was there.
    _machine = std::move(machine);
    if (_machine->inventoryNote)
        _log(QStringLiteral("warning"), QStringLiteral("inventory: ") + *_machine->inventoryNote);
    if (_bridge) {
        Json seat;
        try {
            seat = _bridge->captureProbe();
        } catch (const VeskBridgeException& e) {
            // A failing probe is recorded as unable to share, with the bridge's message as the
            // reason.
            seat = Json{{"can_share", false}, {"reason", jsonText(e.message())}};
        }
        _seat = std::move(seat);
        if (fields::isTrue(_seat, "can_share"))
            _log(QStringLiteral("info"),
                 QStringLiteral("this machine can share its screen: ") + describe(_seat));
        else
            _log(QStringLiteral("warning"),
                 QStringLiteral("this machine cannot share its screen: ") + describe(_seat));
        // The seat is nested into the hardware only when the hardware is an object.
        if (_machine->hardware.is_object()) _machine->hardware["seat"] = _seat;
    }
    _notify();
}

// --- Settings

QCoro::Task<bool> ClientController::saveSettings(Json settings) {
    // Without a bridge there is nothing to save and no state changes.
    if (_bridgeError) co_return false;
    const QPointer<ClientController> self(this);
    // Snapshot for the comparisons after the save.
    const ClientSettings before = _clientSettings;
    _busy = true;
    _notify();
    bool stored = false;
    try {
        const Json answer = _core().call("config.save", Json{{"settings", std::move(settings)}});
        // The core's answer, not the settings passed in, becomes the applied state.
        _applySettings(answer.value("settings", Json::object()));
        _error.reset();
        stored = true;
    } catch (const VeskBridgeException& e) {
        _error = e.detail();
    } catch (...) {
        // Other failures clear _busy and propagate without a notification.
        _busy = false;
        throw;
    }
    _busy = false;
    _notify();
    // A save acts on what it changed: the frame rate or the machine's name costs no request.
    if (stored && !sameServer(before, _clientSettings)) {
        co_await selectTarget();
        if (_gone(self)) co_return stored;
    }
    // Checked after the retarget, so a controller destroyed meanwhile has already returned.
    if (stored && before.checkIntervalHours != _clientSettings.checkIntervalHours) _updates->restartTimer();
    co_return stored;
}

std::optional<QString> ClientController::_storePendingVersion(const QString& version) {
    if (_bridgeError) return std::nullopt;
    try {
        // A copy of the current settings with only advanced.last_version changed, so the save
        // alters nothing else.
        const Json answer = _core().call("config.save", Json{{"settings", withValue(version)}});
        _applySettings(answer.value("settings", Json::object()));
    } catch (const VeskBridgeException& e) {
        // The core's failure detail goes back to UpdateControl as text.
        return e.detail();
    }
    return std::nullopt;
}

QCoro::Task<> ClientController::_sessionsQuiet() {
    if (_sessions) co_await _sessions->quiet();
}

QCoro::Task<> ClientController::_endSessions() {
    if (_sessions) co_await _sessions->endSessions();
}

Json ClientController::deepCopy(const Json& map) {
    // JSON values are held by value, so a copy already shares nothing with its original.
    return map.is_object() ? map : Json::object();
}

Json ClientController::withValue(const QString& version) const {
    Json copy = deepCopy(_settings);
    Json advanced = fields::object(copy, "advanced");
    advanced["last_version"] = jsonText(version);
    // The other keys of "advanced" stay as they were.
    copy["advanced"] = std::move(advanced);
    return copy;
}

// --- Derived properties

bool ClientController::enrolled() const {
    // Read from the identity the bridge gave; no identity means not enrolled.
    return fields::isTrue(_identity, "registered");
}

QString ClientController::serverLabel() const {
    return _target ? _target->toString() : QStringLiteral("the configured server");
}

QString ClientController::desktopName() const {
    // Precedence: the configured name, then the probed hostname, then Qt's host name.
    if (const QString& name = _clientSettings.clientName; !name.isEmpty()) return name;
    if (_machine && !_machine->hostname.isEmpty()) return _machine->hostname;
    return QSysInfo::machineHostName();
}

bool ClientController::canChangeAddress() const {
    // Allowed unless the policy explicitly says false; a missing key allows it, but only for an
    // enrolled machine.
    return !fields::isFalse(_policy, "address_change_allowed") && enrolled();
}

bool ClientController::hasEnrollmentKey() const {
    return !_enrollmentKeySource.isEmpty();
}

bool ClientController::serverPredatesSelfEnrolment() const {
    // The policy of a server that lacks "enrollment_required" is taken as predating
    // self-enrolment; an unreachable server never counts.
    return _link == LinkStatus::reachable && !_policy.contains("enrollment_required");
}

Sessions& ClientController::sessions() {
    if (!_sessions) {
        // Created on first use; every callback reads the controller's current state each time it
        // is called.
        _sessions = std::make_unique<Sessions>(SessionsSetup{
            .enrolled = [this] { return enrolled(); },
            .reachable = [this] { return _link == LinkStatus::reachable; },
            .address = [this] { return fields::textOr(_identity, "address"); },
            .settings = &_clientSettings,
            .privateIps = [this] { return _machine ? _machine->privateIps : QStringList(); },
            .captureBridge = [this] { return _captureBridge; },
            .desktopName = [this] { return desktopName(); },
            .startingInstaller = [this] { return _updates->startingInstaller(); },
            .reportProblem = [this](const QString& message,
                                    ProblemDetails details) { reportProblem(message, std::move(details)); },
            .startTimer = _setup.startTimer,
            .api = [this] { return api(); },
            .log = [this](const QString& level, const QString& text) { _log(level, text); },
            .intervals = _setup.sessionIntervals,
            .clock = _setup.clock});
        connect(_sessions.get(), &Sessions::changed, this, &ClientController::_notify);
    }
    return *_sessions;
}

// --- Problem reports

Json ClientController::diagnosticFacts() const {
    const MachineInfo* machine = _machine ? &*_machine : nullptr;
    // Reads one text member of the probed machine, or gives empty text before the probe.
    const auto fromMachine = [machine](QString MachineInfo::*field) {
        return jsonText(machine ? machine->*field : QString());
    };
    Json facts{
        {"platform", system::kOsFamily},
        {"os_family", machine ? system::kOsFamily : ""},
        {"os_version", fromMachine(&MachineInfo::osVersion)},
        {"arch", fromMachine(&MachineInfo::arch)},
        {"package_format", fromMachine(&MachineInfo::packageFormat)},
        {"hostname", jsonText(machine ? machine->hostname : QSysInfo::machineHostName())},
        {"client_name", jsonText(_clientSettings.clientName)},
        {"client_version", kClientVersion},
        {"protocol_version", kProtocolVersion},
        {"install_uuid", jsonText(fields::textOr(_identity, "install_uuid"))},
        {"address", jsonText(fields::textOr(_identity, "address"))},
        {"enrolled", enrolled()},
        {"server", jsonText(serverLabel())},
        {"link", jsonText(nameOf(_link))},
        {"listening_port", listeningPort()},
    };
    Json ips = Json::array();
    if (machine) {
        for (const QString& ip : machine->privateIps)
            ips.push_back(jsonText(ip));
    }
    facts["private_ips"] = std::move(ips);
    facts["hardware"] = machine ? machine->hardware : Json::object();
    facts["seat"] = _seat;
    if (machine && machine->inventoryNote) facts["inventory_note"] = jsonText(*machine->inventoryNote);
    if (_bridgeError) facts["bridge_error"] = jsonText(*_bridgeError);
    return facts;
}

void ClientController::reportProblem(const QString& message, ProblemDetails details) {
    // A session id is passed on only when one was given.
    ReportOptions options{std::move(details.extra), std::move(details.level), std::nullopt};
    if (!details.sessionId.isEmpty()) options.sessionId = details.sessionId;
    _diagnostics->report(message, details.error, std::nullopt, std::move(options));
}

QStringList ClientController::_credentials() const {
    QStringList credentials;
    // The current link's token comes first, then the core's secret and enrolment key.
    if (_api) credentials << _api->token();
    if (!_bridge) return credentials;
    // Read afresh for each report, so that a secret or key stored since is withheld too.
    try {
        // Each of these is read afresh for every report.
        credentials << fields::textOr(_bridge->call("identity.secret"), "secret");
        credentials << fields::textOr(_bridge->call("identity.enrollment_key"), "key");
    } catch (const VeskBridgeException&) {
        // A core that cannot read its identity has no secret to give away either.
    }
    return credentials;
}

// --- Disposal

void ClientController::dispose() {
    if (_disposed) return;
    // Fired first, so tool runs holding the signal see the stop before their owners are torn down.
    _stop.fire();
    _heartbeatTimer.reset();
    _updates->dispose();
    if (_sessions) _sessions->dispose();
    if (_api) {
        // Closed here, unlike _replaceApi, which only drops the old link.
        _api->close();
        _api.reset();
    }
    _diagnostics->withdraw();
    // Set only after teardown; a second call returns at the top.
    _disposed = true;
    // Drops every receiver of changed.
    disconnect(this, &ClientController::changed, nullptr, nullptr);
}

} // namespace vesk

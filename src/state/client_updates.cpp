// The controller's update control: the watch once per process, the check timer, installing and deferring
// an offer, and settling at the next start the version an installation was meant to bring.
#include "async/spawn.h"
#include "native/vesk_bridge.h"
#include "state/client_controller.h"
#include "state/sessions.h"
#include "system/inventory_platform.h"
#include "update/updater.h"
#include "version.h"

#include "json/fields.h"
#include <QDir>
#include <QPointer>
#include <algorithm>

namespace vesk {

using fields::jsonText;
using Json = ClientController::Json;

std::unique_ptr<Updater> ClientController::builtInUpdater(std::shared_ptr<ServerApi> api,
                                                          const MachineInfo& inventory, QString channel,
                                                          QString downloadDir) {
    return std::make_unique<Updater>(std::move(api), inventory.arch, std::move(channel),
                                     QString::fromLatin1(system::kOsFamily), std::move(downloadDir));
}

// The settings win over the offer, and the offer over the default, with the result held to 1 to
// 168 hours. For example, 0 becomes 1 and 500 becomes 168.
int ClientController::_checkIntervalHours() const {
    std::optional<qint64> hours = _clientSettings.checkIntervalHours;
    if (!hours && _offer) hours = _offer->checkIntervalHours;
    return int(std::clamp<qint64>(hours.value_or(kDefaultCheckIntervalHours), 1, 168));
}

// Either the offer or the user's auto_update setting is enough to install without asking.
bool ClientController::_installsAlone(const UpdateOffer& offer) const {
    return offer.autoUpdate || _clientSettings.autoUpdate;
}

QCoro::Task<bool> ClientController::_ensureInventory() {
    if (_machine) co_return true;
    const QPointer<ClientController> self(this);
    MachineInfo machine = co_await _collectInventory();
    if (!self) co_return false;
    // If another call filled _machine while this one was collecting, the first inventory is kept.
    if (!_machine) _machine = std::move(machine);
    co_return true;
}

std::unique_ptr<Updater> ClientController::_updater(const MachineInfo& inventory) {
    // Never a shared temporary folder, where another user could swap the package: without a data folder
    // of this user's, nothing is downloaded.
    const std::optional<QString> data = fields::text(_paths, "data_dir");
    api();
    // Without a non-empty data_dir the download directory is "".
    std::unique_ptr<Updater> updater = _makeUpdater(
        _api, inventory, _clientSettings.updateChannel,
        data && !data->isEmpty() ? QDir::toNativeSeparators(QDir(*data).filePath(QStringLiteral("updates")))
                                 : QString());
    // The QPointer makes a progress call after the controller is gone do nothing. The two byte
    // counts are ignored.
    updater->onProgress = [self = QPointer<ClientController>(this)](double fraction, qint64, qint64) {
        if (!self) return;
        self->_installProgress = std::clamp(fraction, 0.0, 1.0);
        self->_notify();
    };
    return updater;
}

// Called with the offer's version before an install and with "" afterwards. A bridge failure lands
// in _updateError instead of propagating.
void ClientController::_setSetting(const QString& version) {
    if (_bridgeError) return;
    try {
        const Json answer = _core().call("config.save", Json{{"settings", withValue(version)}});
        _applySettings(answer.value("settings", Json::object()));
    } catch (const VeskBridgeException& e) {
        _updateError = e.detail();
    }
}

QCoro::Task<> ClientController::_watchUpdates() {
    if (_bridgeError || !enrolled() || _updatesWatched) co_return;
    const QPointer<ClientController> self(this);
    // The flag is set before the first await, so a second call made meanwhile returns at once.
    _updatesWatched = true;
    // The order matters: settle the last install, then check, and only then arm the repeating
    // timer.
    co_await _settlePendingUpdate();
    if (_gone(self)) co_return;
    co_await checkForUpdates();
    if (_gone(self)) co_return;
    _restartUpdateTimer();
}

void ClientController::_restartUpdateTimer() {
    if (!_updatesWatched || _disposed) return;
    // This re-arms with the current interval. It does nothing before the watch has begun or after
    // disposal.
    _updateTimer.reset();
    _updateTimer =
        _setup.startTimer(std::chrono::hours(_checkIntervalHours()), [this] { spawn(checkForUpdates()); });
}

QCoro::Task<std::optional<UpdateOffer>> ClientController::checkForUpdates() {
    // Every early return hands back the offer held before the check, unchanged.
    const std::optional<UpdateOffer> current = _offer;
    if (_bridgeError || !enrolled()) co_return current;
    const QPointer<ClientController> self(this);
    if (!co_await _ensureInventory()) co_return current;
    _checkingUpdates = true;
    _updateError.reset();
    _notify();
    std::unique_ptr<Updater> updater = _updater(*_machine);
    std::optional<UpdateOffer> found;
    bool failed = false;
    try {
        found = co_await updater->check();
    } catch (const VeskError& e) {
        if (!self) co_return std::nullopt;
        _updateError = e.message();
        // found stays empty on a VeskError, so the offer is cleared below as well.
        failed = true;
    } catch (...) {
        // Any other exception also clears the offer and the checking flag before propagating.
        if (self) {
            _checkingUpdates = false;
            _lastUpdateCheck = _now();
            _offer.reset();
            _notify();
        }
        throw;
    }
    if (!self) co_return found;
    _checkingUpdates = false;
    _lastUpdateCheck = _now();
    _offer = found;
    _notify();
    if (failed)
        _log(QStringLiteral("error"), QStringLiteral("update check: ") + *_updateError);
    else if (found)
        _log(QStringLiteral("info"),
             QStringLiteral("update check: ") + found->version + QStringLiteral(" is available"));
    else
        _log(QStringLiteral("info"), QStringLiteral("update check: nothing newer for this machine"));
    // An install starts on its own only after a successful check that found an offer allowed to
    // install without asking.
    if (found && !failed && _installsAlone(*found)) co_await installUpdate(true);
    co_return found;
}

QCoro::Task<> ClientController::_makeRoomForInstaller(QPointer<ClientController> self, bool autoInstall) {
    if (_gone(self) || !self->_sessions) co_return;
    // An automatic install awaits quiet() on the sessions, while a manual one awaits
    // endSessions().
    if (autoInstall)
        co_await self->_sessions->quiet();
    else
        co_await self->_sessions->endSessions();
}

QCoro::Task<bool> ClientController::installUpdate(bool autoInstall) {
    // Only one install runs at a time, and there must be an offer to install.
    if (!_offer || _bridgeError || _installing) co_return false;
    const QPointer<ClientController> self(this);
    if (autoInstall) {
        // _installWaiting keeps a second automatic install from queueing while the first waits on
        // the sessions.
        if (_installWaiting) co_return false;
        _installWaiting = true;
    }
    co_await _makeRoomForInstaller(self, autoInstall);
    if (_gone(self)) co_return false;
    if (autoInstall) _installWaiting = false;
    // The offer may have gone, or the user installed it, while the sessions ended.
    if (!_offer || _installing) co_return false;
    // A copy is taken, because _offer can change or be reset across the awaits below.
    const UpdateOffer offer = *_offer;
    if (!co_await _ensureInventory()) co_return false;
    _installing = true;
    _installProgress = 0;
    _updateError.reset();
    _notify();
    _setSetting(offer.version);
    std::unique_ptr<Updater> updater = _updater(*_machine);
    // The lambda captures only the QPointer and the flag, so the updater can wait on the sessions
    // again right before it starts.
    updater->beforeStart = [self, autoInstall] { return _makeRoomForInstaller(self, autoInstall); };
    UpdateOutcome outcome;
    try {
        outcome = co_await updater->apply(offer, autoInstall);
    } catch (...) {
        if (self) {
            _installing = false;
            _installProgress = 0;
            _notify();
        }
        throw;
    }
    // A started installer has ended the process by now; only a test's stand-in for the exit returns here.
    if (!self || outcome.restart) co_return outcome.restart;
    // On failure the saved version is cleared again and a report is filed with no exception
    // attached.
    _setSetting(QString());
    _updateError = outcome.detail;
    reportProblem(QStringLiteral("the update to ") + offer.version + QStringLiteral(" did not install"),
                  {nullptr,
                   Json{{"update_detail", jsonText(outcome.detail)},
                        {"update_platform", system::kOsFamily},
                        {"auto", autoInstall}},
                   QStringLiteral("error")});
    _installing = false;
    _installProgress = 0;
    _notify();
    co_return false;
}

QCoro::Task<> ClientController::deferUpdate() {
    if (!_offer) co_return;
    const QPointer<ClientController> self(this);
    const UpdateOffer offer = *_offer;
    // The offer disappears from view at once, before the deferral is sent.
    _offer.reset();
    _notify();
    if (!co_await _ensureInventory()) co_return;
    std::unique_ptr<Updater> updater = _updater(*_machine);
    try {
        co_await updater->defer(offer);
    } catch (const VeskError&) {
        // The offer comes back with the next check either way.
    }
}

QCoro::Task<> ClientController::_settlePendingUpdate() {
    const QString version = _clientSettings.lastVersion;
    // An empty lastVersion means no install is pending, so nothing is reported.
    if (version.isEmpty()) co_return;
    const QPointer<ClientController> self(this);
    // The saved version is cleared first, so a given install is settled at most once.
    _setSetting(QString());
    const QString running = QLatin1String(kClientVersion);
    // A running version equal to the saved one means the install took effect. Anything else is
    // reported as failed.
    const bool took = version == running;
    try {
        const QString action = took ? QStringLiteral("installed") : QStringLiteral("failed");
        const QString result =
            took ? QString(QStringLiteral("the client restarted on ") + version)
                 : QString(QStringLiteral("still running ") + running + QStringLiteral(", so ") + version +
                           QStringLiteral(" never started"));
        co_await api().updateResult(action, result, version, false);
    } catch (const VeskError&) {
        // The server misses this one result; the user still hears of it below.
    }
    // The notice is shown even when reporting to the server failed.
    if (!self) co_return;
    _notice = took ? QString(QStringLiteral("Updated to Vesk Duvodaz ") + version)
                   : QString(QStringLiteral("the update to ") + version + QStringLiteral(" did not take"));
    _notify();
}

} // namespace vesk

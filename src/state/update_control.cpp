/*
 * Drives update checks and installs: watch settles a version left pending by an earlier install,
 * checks once, then starts a repeating check timer whose interval comes from the settings or the
 * offer. Each check builds a fresh Updater whose progress callback feeds _installProgress, stores
 * the offer found and may install it unattended. install first makes room by waiting for sessions
 * to end (unattended) or ending them (user-started), records the pending version, and clears it
 * again when the installer did not restart the process. Coroutines guard each suspension with a
 * QPointer, since the object may be gone or disposed when they resume.
 */
#include "state/update_control.h"

#include "async/spawn.h"
#include "system/inventory_platform.h"
#include "version.h"

#include "json/fields.h"
#include <QDir>
#include <algorithm>

namespace vesk {

using Json = nlohmann::ordered_json;

int checkIntervalHours(const ClientSettings& settings, const std::optional<UpdateOffer>& offer) {
    std::optional<qint64> hours = settings.checkIntervalHours;
    if (!hours && offer) hours = offer->checkIntervalHours;
    // Settings override the offer, which overrides the default; the result is clamped to 1..168
    // hours, so 0 becomes 1 and 500 becomes 168.
    return int(std::clamp<qint64>(hours.value_or(kDefaultCheckIntervalHours), 1, 168));
}

bool installsAlone(const UpdateOffer& offer, const ClientSettings& settings) {
    // Either side asking for automatic updates is enough.
    return offer.autoUpdate || settings.autoUpdate;
}

QString downloadFolder(const std::optional<QString>& dataDir) {
    // With no data directory the folder is empty text.
    if (!dataDir || dataDir->isEmpty()) return QString();
    return QDir::toNativeSeparators(QDir(*dataDir).filePath(QStringLiteral("updates")));
}

UpdateControl::UpdateControl(UpdateControlSetup setup) : _setup(std::move(setup)) {
    if (!_setup.clock) _setup.clock = &systemClock();
}

UpdateControl::~UpdateControl() {
    dispose();
}

void UpdateControl::dispose() {
    // Unlike Sessions::dispose, connections are kept; _disposed alone stops further emits.
    _timer.reset();
    _disposed = true;
}

void UpdateControl::_notify() {
    if (!_disposed) Q_EMIT changed();
}

std::unique_ptr<Updater> UpdateControl::builtInUpdater(std::shared_ptr<ServerApi> api,
                                                       const MachineInfo& inventory, QString channel,
                                                       QString downloadDir) {
    return std::make_unique<Updater>(std::move(api), inventory.arch, std::move(channel),
                                     QString::fromLatin1(system::kOsFamily), std::move(downloadDir));
}

std::unique_ptr<Updater> UpdateControl::_updater() {
    std::unique_ptr<Updater> updater = _makeUpdater(
        _setup.api(), **_setup.machine, _setup.settings->updateChannel, downloadFolder(_setup.dataDir()));
    updater->onProgress = [self = QPointer<UpdateControl>(this)](double fraction, qint64, qint64) {
        if (!self) return;
        // Fractions outside 0..1 are clamped, so 1.2 shows as 1.
        self->_installProgress = std::clamp(fraction, 0.0, 1.0);
        self->_notify();
    };
    return updater;
}

void UpdateControl::_storePending(const QString& version) {
    // A refusal text becomes the error; success leaves the error as it was.
    if (const std::optional<QString> refusal = _setup.storePendingVersion(version)) _error = *refusal;
}

QCoro::Task<> UpdateControl::watch() {
    // _watched is set before the first await, so a second call meanwhile returns at once.
    if (_setup.bridgeDown() || !_setup.enrolled() || _watched) co_return;
    const QPointer<UpdateControl> self(this);
    _watched = true;
    co_await _settlePending();
    if (_gone(self)) co_return;
    co_await check();
    if (_gone(self)) co_return;
    restartTimer();
}

void UpdateControl::restartTimer() {
    // Does nothing until watch has begun or after dispose; the old timer is dropped so only one
    // runs.
    if (!_watched || _disposed) return;
    _timer.reset();
    const int hours = checkIntervalHours(*_setup.settings, _offer);
    // The next check comes a full interval after each restart.
    _timer = _setup.startTimer(std::chrono::hours(hours), [this] { spawn(check()); });
}

QCoro::Task<std::optional<UpdateOffer>> UpdateControl::check() {
    // Returned unchanged when the bridge is down, the machine is not enrolled or no inventory
    // comes.
    const std::optional<UpdateOffer> current = _offer;
    if (_setup.bridgeDown() || !_setup.enrolled()) co_return current;
    const QPointer<UpdateControl> self(this);
    if (!co_await _setup.ensureInventory() || !self) co_return current;
    _checking = true;
    _error.reset();
    _notify();
    std::unique_ptr<Updater> updater = _updater();
    std::optional<UpdateOffer> found;
    bool failed = false;
    try {
        found = co_await updater->check();
    } catch (const VeskError& e) {
        if (!self) co_return std::nullopt;
        _error = e.message();
        failed = true;
    } catch (...) {
        if (self) {
            _checking = false;
            _lastCheck = QDateTime::fromMSecsSinceEpoch(_setup.clock->unixMilliseconds());
            _offer.reset();
            _notify();
        }
        throw;
    }
    if (!self) co_return found;
    _checking = false;
    _lastCheck = QDateTime::fromMSecsSinceEpoch(_setup.clock->unixMilliseconds());
    // A failed check leaves found empty, so a previous offer is cleared.
    _offer = found;
    _notify();
    if (failed)
        _setup.log(QStringLiteral("error"), QStringLiteral("update check: ") + *_error);
    else if (found)
        _setup.log(QStringLiteral("info"),
                   QStringLiteral("update check: ") + found->version + QStringLiteral(" is available"));
    else
        _setup.log(QStringLiteral("info"), QStringLiteral("update check: nothing newer for this machine"));
    // Only a successful check whose offer installs alone starts an unattended install, awaited
    // inside the check.
    if (found && !failed && installsAlone(*found, *_setup.settings)) co_await install(true);
    co_return found;
}

// Static and given a QPointer, so beforeStart can call it after this object is gone.
QCoro::Task<> UpdateControl::_makeRoomForInstaller(QPointer<UpdateControl> self, bool autoInstall) {
    if (_gone(self)) co_return;
    if (autoInstall)
        co_await self->_setup.sessionsQuiet();
    else
        co_await self->_setup.endSessions();
}

QCoro::Task<bool> UpdateControl::install(bool autoInstall) {
    // Refused with no offer, while the bridge is down, or while an install runs.
    if (!_offer || _setup.bridgeDown() || _installing) co_return false;
    const QPointer<UpdateControl> self(this);
    if (autoInstall) {
        // _installWaiting keeps a second unattended install from queueing while one waits for the
        // sessions to go quiet.
        if (_installWaiting) co_return false;
        _installWaiting = true;
    }
    co_await _makeRoomForInstaller(self, autoInstall);
    if (_gone(self)) co_return false;
    if (autoInstall) _installWaiting = false;
    // The offer may have gone, or the user installed it, while the sessions ended.
    if (!_offer || _installing) co_return false;
    // Copied so a defer or new check meanwhile does not change what is applied.
    const UpdateOffer offer = *_offer;
    if (!co_await _setup.ensureInventory() || !self) co_return false;
    _installing = true;
    _installProgress = 0;
    _error.reset();
    _notify();
    // Recorded before applying, so after a restart _settlePending can report whether the new
    // version runs.
    _storePending(offer.version);
    std::unique_ptr<Updater> updater = _updater();
    // Runs just before the installer starts: flags _startingInstaller and makes room again in case
    // a session began meanwhile.
    updater->beforeStart = [self, autoInstall] {
        if (self) self->_startingInstaller = true;
        return _makeRoomForInstaller(self, autoInstall);
    };
    UpdateOutcome outcome;
    try {
        outcome = co_await updater->apply(offer, autoInstall);
    } catch (...) {
        if (self) {
            _installing = false;
            _startingInstaller = false;
            _installProgress = 0;
            _notify();
        }
        throw;
    }
    // A started installer has ended the process by now; only a test's stand-in for the exit returns here.
    if (!self || outcome.restart) co_return outcome.restart;
    // Back here without a restart: the pending version is cleared, the detail shown and reported,
    // and the install state reset.
    _storePending(QString());
    _error = outcome.detail;
    _setup.reportProblem(QStringLiteral("the update to ") + offer.version +
                             QStringLiteral(" did not install"),
                         {nullptr,
                          Json{{"update_detail", fields::jsonText(outcome.detail)},
                               {"update_platform", system::kOsFamily},
                               {"auto", autoInstall}},
                          QStringLiteral("error")});
    _installing = false;
    _startingInstaller = false;
    _installProgress = 0;
    _notify();
    co_return false;
}

QCoro::Task<> UpdateControl::defer() {
    if (!_offer) co_return;
    const QPointer<UpdateControl> self(this);
    const UpdateOffer offer = *_offer;
    // The offer is dropped before the server hears of the deferral, so the change is announced at
    // once.
    _offer.reset();
    _notify();
    if (!co_await _setup.ensureInventory() || !self) co_return;
    std::unique_ptr<Updater> updater = _updater();
    try {
        co_await updater->defer(offer);
    } catch (const VeskError&) {
        // The offer comes back with the next check either way.
    }
}

QCoro::Task<> UpdateControl::_settlePending() {
    const QString version = _setup.settings->lastVersion;
    if (version.isEmpty()) co_return;
    const QPointer<UpdateControl> self(this);
    // Cleared before the report goes out, so the result is sent at most once even when sending
    // fails.
    _storePending(QString());
    const QString running = QLatin1String(kClientVersion);
    // Exact text match: the running version equal to the stored one means the update took.
    const bool took = version == running;
    try {
        const QString action = took ? QStringLiteral("installed") : QStringLiteral("failed");
        const QString result =
            took ? QString(QStringLiteral("the client restarted on ") + version)
                 : QString(QStringLiteral("still running ") + running + QStringLiteral(", so ") + version +
                           QStringLiteral(" never started"));
        // Held until answered: a target selection meanwhile leaves this link open for it.
        const std::shared_ptr<ServerApi> api = _setup.api();
        co_await api->updateResult(action, result, version, false);
    } catch (const VeskError&) {
        // The server misses this one result; the user still hears of it below.
    }
    if (!self) co_return;
    // The notice is set whether or not the server got the result.
    _setup.setNotice(
        took ? QString(QStringLiteral("Updated to Vesk Duvodaz ") + version)
             : QString(QStringLiteral("the update to ") + version + QStringLiteral(" did not take")));
    _notify();
}

} // namespace vesk

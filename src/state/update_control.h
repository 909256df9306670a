// The update control: the update watch once per process, the check timer, the offer that the views show,
// installing and deferring it, and settling at the next start the version an installation was meant to
// bring. The update engine (Updater) does the talking to the server and the download; this decides when.
//
// Built and owned by the controller, which hands it out to the views and relays its changes. Runs on the
// application's event loop; its actions are coroutines that may overlap (only a second installation is
// refused), and they end quietly at their next step once the control is gone.
#pragma once

#include "api/server_api.h"
#include "async/clock.h"
#include "state/client_settings.h"
#include "state/periodic_timer.h"
#include "state/problem_details.h"
#include "system/machine_info.h"
#include "update/updater.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vesk {

// Builds the Updater of one update check, installation or deferral from the current server client, the
// inventory, the update channel and the download folder.
using UpdaterFactory = std::function<std::unique_ptr<Updater>(
    std::shared_ptr<ServerApi> api, const MachineInfo& inventory, QString channel, QString downloadDir)>;

// What the update control takes from the controller.
struct UpdateControlSetup {
    // The core is not loaded / the machine is enrolled.
    std::function<bool()> bridgeDown;
    std::function<bool()> enrolled;
    // The client's reading of the settings, kept up to date by the controller.
    const ClientSettings* settings = nullptr;
    // The inventory, once collected (ensureInventory makes sure of it).
    const std::optional<MachineInfo>* machine = nullptr;
    // The core's data folder, when it names one.
    std::function<std::optional<QString>()> dataDir;
    ReportProblem reportProblem;
    TimerStarter startTimer;
    const Clock* clock = &systemClock();
    // The current server client, built when there is none yet.
    std::function<std::shared_ptr<ServerApi>()> api;
    // Collects the machine inventory into the controller when it holds none; false when the controller
    // went away meanwhile.
    std::function<QCoro::Task<bool>()> ensureInventory;
    // Stores advanced.last_version through the core and applies the stored document: the core's refusal,
    // or none.
    std::function<std::optional<QString>(const QString& version)> storePendingVersion;
    // Waits until no share or watch runs (quietly) / ends them properly; at once when there are none.
    std::function<QCoro::Task<>()> sessionsQuiet;
    std::function<QCoro::Task<>()> endSessions;
    // Shows a text in the notice banner.
    std::function<void(const QString& text)> setNotice;
    // Writes a line to the client log, while one is open.
    std::function<void(const QString& level, const QString& text)> log;
};

// The check interval: advanced.update_check_interval_hours, else the offer's, else 12; held to 1 to 168.
int checkIntervalHours(const ClientSettings& settings, const std::optional<UpdateOffer>& offer);
// An offer installs without asking when it says so or advanced.auto_update is true.
bool installsAlone(const UpdateOffer& offer, const ClientSettings& settings);
// "<data folder>/updates" in the system's form; "" without a data folder of this user's, where nothing
// may be downloaded (a shared temporary folder would let another user swap the package).
QString downloadFolder(const std::optional<QString>& dataDir);

class UpdateControl : public QObject {
    Q_OBJECT
public:
    explicit UpdateControl(UpdateControlSetup setup);
    ~UpdateControl() override;

    // The pending offer, the running check or installation, the download's progress (0 to 1), the last
    // failure and when the last check ended (local time).
    const std::optional<UpdateOffer>& offer() const { return _offer; }
    bool checking() const { return _checking; }
    bool installing() const { return _installing; }
    // The installer is being started, or has started and the process ends once the server has heard:
    // no share or watch may begin now, since the end of the process would cut it without a close report.
    bool startingInstaller() const { return _startingInstaller; }
    double installProgress() const { return _installProgress; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<QDateTime>& lastCheck() const { return _lastCheck; }
    const PeriodicTimer* timer() const { return _timer.get(); }
    bool watched() const { return _watched; }
    void setMakeUpdater(UpdaterFactory factory) { _makeUpdater = std::move(factory); }

    // Once per process, when the core is loaded and the machine enrolled: settles a pending update,
    // checks at once and starts the timer.
    QCoro::Task<> watch();
    // Restarts the check timer with the current interval, once the watch has run.
    void restartTimer();
    // "Check for updates" and each tick: the offer, or none.
    QCoro::Task<std::optional<UpdateOffer>> check();
    // "Install now" (false unless the installer started, which ends the process) and "Later".
    QCoro::Task<bool> install(bool autoInstall);
    QCoro::Task<> defer();
    // Cancels the timer; the actions in flight end at their next step.
    void dispose();

    // The built-in factory: the inventory's architecture and this platform.
    static std::unique_ptr<Updater> builtInUpdater(std::shared_ptr<ServerApi> api,
                                                   const MachineInfo& inventory, QString channel,
                                                   QString downloadDir);

Q_SIGNALS:
    // Something the views show has changed.
    void changed();

private:
    static bool _gone(const QPointer<UpdateControl>& self) { return !self || self->_disposed; }
    void _notify();
    QCoro::Task<> _settlePending();
    std::unique_ptr<Updater> _updater();
    void _storePending(const QString& version);
    // Before an installation and again right before its installer starts (which ends this process): an
    // automatic one waits until no share or watch runs, the user's own ends them properly.
    static QCoro::Task<> _makeRoomForInstaller(QPointer<UpdateControl> self, bool autoInstall);

    UpdateControlSetup _setup;
    bool _disposed = false;
    std::unique_ptr<PeriodicTimer> _timer;
    UpdaterFactory _makeUpdater = builtInUpdater;
    bool _watched = false;
    std::optional<UpdateOffer> _offer;
    bool _checking = false;
    bool _installing = false;
    bool _installWaiting = false; // an automatic installation waits for the sessions to end
    bool _startingInstaller = false;
    double _installProgress = 0.0;
    std::optional<QString> _error;
    std::optional<QDateTime> _lastCheck;
};

} // namespace vesk

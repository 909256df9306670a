// The update engine: asks the broker whether a newer client exists for this machine, downloads the
// offered package into the updates folder while hashing it, checks its size and SHA-256, starts it
// detached with "/S", and tells the server how the attempt went. It knows nothing of the controller,
// which builds a fresh Updater for each check, installation or deferral and drops it afterwards.
//
// Runs on the application's event loop. An Updater outlives the operations it runs (its owner awaits
// them); it holds the server client it was given, so a new target selection meanwhile does no harm. The
// package is fetched with the updater's own HTTP client, which never sends the bearer token.
#pragma once

#include "async/clock.h"
#include "update/update_offer.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace vesk {

class ServerApi;

struct UpdaterTimeouts {
    // For the package's answer to begin ...
    std::chrono::milliseconds answer{45000};
    // ... for the body not to stand still ...
    std::chrono::milliseconds stall{45000};
    // ... and for the whole download, as the updater's clock tells: a body that trickles in ends too.
    std::chrono::milliseconds whole{std::chrono::minutes(30)};
};

class Updater {
public:
    using Progress = std::function<void(double fraction, qint64 received, qint64 expected)>;
    // Starts a detached child process; the failure's text, or none when it started.
    using Launch = std::function<std::optional<QString>(QString executable, QStringList args)>;
    using ExitApp = std::function<void()>;
    // Awaited once the package is verified, right before the installer starts.
    using BeforeStart = std::function<QCoro::Task<>()>;

    // The most a package without a published size may bring.
    static constexpr qint64 kUnpublishedSizeCap = qint64(1) << 30;

    // api is the controller's current server client (its target serves relative download paths).
    // downloadDir is empty when no folder of this user's is known: then nothing can be downloaded.
    Updater(std::shared_ptr<ServerApi> api, QString arch, QString channel, QString platform,
            QString downloadDir, UpdaterTimeouts timeouts = {}, const Clock& clock = systemClock());
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    std::shared_ptr<ServerApi> api;
    QString platform;
    QString arch;
    QString currentVersion;
    QString channel;
    QString downloadDir;
    Progress onProgress;
    qint64 unpublishedSizeCap = kUnpublishedSizeCap;
    Launch launch = startDetached;
    ExitApp exitApp = exitProcess;
    BeforeStart beforeStart;

    // The offer, or none when nothing newer exists; fails as the API call does.
    QCoro::Task<std::optional<UpdateOffer>> check();
    // The stored package's path; fails with UpdateException, or DownloadError for the transport or disk.
    QCoro::Task<QString> fetch(UpdateOffer offer);
    // Downloads and starts the installer; an ordinary failure becomes a failed outcome.
    QCoro::Task<UpdateOutcome> attempt(UpdateOffer offer);
    // Attempts, reports, and ends the process when the installer started.
    QCoro::Task<UpdateOutcome> apply(UpdateOffer offer, bool autoUpdate);
    // Tells the server the outcome; a failure to do so is ignored.
    QCoro::Task<> report(UpdateOutcome outcome, bool autoUpdate, UpdateOffer offer);
    // Tells the server that the user chose later.
    QCoro::Task<> defer(UpdateOffer offer);

    // The name the package is stored under: only letters, digits, ".", "_", "+" and "-", never "." or "..",
    // so it stays inside the download folder.
    static QString safeName(const UpdateOffer& offer);

    // The built-in launch and exitApp.
    static std::optional<QString> startDetached(QString executable, QStringList args);
    [[noreturn]] static void exitProcess();

private:
    UpdaterTimeouts _timeouts;
    const Clock& _clock;
    std::unique_ptr<QNetworkAccessManager> _client;
};

} // namespace vesk

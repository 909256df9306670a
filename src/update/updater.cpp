#include "update/updater.h"

#include "api/server_api.h"
#include "system/private_folder.h"
#include "update/package_reply.h"
#include "version.h"

#include "json/fields.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <cstdio>
#include <cstdlib>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// The package being stored. It is written beside its final name and moved there only once it has passed
// its checks, so that name never holds a partial or unverified file; unless kept, it is gone when this
// goes away, and so is an older file of the same name, which the download replaces.
class PackageFile {
public:
    explicit PackageFile(QString path) : _path(std::move(path)), _file(_path) {
        // A link in its place would have the package written wherever it points.
        if (QFileInfo(_path).isSymLink() && !QFile::remove(_path)) throw failure();
        if (!_file.open(QIODevice::WriteOnly)) throw failure();
    }
    ~PackageFile() {
        if (_kept) return;
        _file.cancelWriting();
        QFile::remove(_path);
    }

    void write(const QByteArray& chunk) {
        if (_file.write(chunk) != chunk.size()) throw failure();
    }
    // Made the owner's to run, on the open file, and put in place.
    void keep() {
        if (!_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
            !_file.commit())
            throw failure();
        _kept = true;
    }

private:
    DownloadError failure() const {
        return DownloadError(QStringLiteral("could not write ") + QDir::toNativeSeparators(_path) +
                             QStringLiteral(": ") + _file.errorString());
    }

    QString _path;
    QSaveFile _file;
    bool _kept = false;
};

bool isSafeInName(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'.' ||
           c == U'_' || c == U'+' || c == U'-';
}

QString sizeMismatch(qint64 received, qint64 size) {
    return QString::number(received) + QStringLiteral(" of ") + QString::number(size) +
           QStringLiteral(" bytes arrived, so the package was thrown away");
}

QString overCap(qint64 cap, const QString& filename) {
    return QStringLiteral("more than ") + QString::number(cap) + QStringLiteral(" bytes of ") + filename +
           QStringLiteral(" arrived without a published size, so the package was thrown away");
}

} // namespace

Updater::Updater(std::shared_ptr<ServerApi> api, QString arch, QString channel, QString platform,
                 QString downloadDir, UpdaterTimeouts timeouts, const Clock& clock)
    : api(std::move(api)), platform(std::move(platform)), arch(std::move(arch)),
      currentVersion(QLatin1String(kClientVersion)), channel(std::move(channel)),
      downloadDir(std::move(downloadDir)), _timeouts(timeouts), _clock(clock),
      _client(std::make_unique<QNetworkAccessManager>()) {}

Updater::~Updater() = default;

QString Updater::safeName(const UpdateOffer& offer) {
    QString name = offer.filename.trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("vadevizedev-") + offer.version;
    QString safe;
    for (const char32_t c : name.toUcs4())
        safe += isSafeInName(c) ? QChar(c) : QChar(u'_');
    return safe;
}

QCoro::Task<std::optional<UpdateOffer>> Updater::check() {
    const Json answer = co_await api->updateCheck(arch, channel, platform);
    if (!fields::isTrue(answer, "update_available")) co_return std::nullopt;
    UpdateOffer offer = UpdateOffer::fromPayload(answer);
    if (offer.version.isEmpty()) co_return std::nullopt;
    co_return offer;
}

QCoro::Task<QString> Updater::fetch(UpdateOffer offer) {
    if (!offer.verifiable()) {
        throw UpdateException(
            offer.filename +
            QStringLiteral(" was published without a checksum, so it will not be installed"));
    }
    // Kept where no other user can swap the package between its check and its start.
    if (downloadDir.isEmpty())
        throw DownloadError(QStringLiteral("no folder of this user's is known to keep the package in"));
    const system::PrivateFolder folder = system::makePrivateFolder(downloadDir);
    if (!folder.ok()) throw DownloadError(folder.failure);
    const QString path = QDir(folder.path).filePath(safeName(offer));

    update::PackageReply reply(_client->get(QNetworkRequest(offer.uri(api->target()))), _timeouts.answer,
                               _timeouts.stall, _timeouts.whole, _clock);
    const int status = co_await reply.begun();
    if (status != 200) {
        throw UpdateException(QStringLiteral("the server answered ") + QString::number(status) +
                              QStringLiteral(" for ") + offer.filename);
    }

    PackageFile file(path);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    qint64 received = 0;
    const bool published = offer.sizeBytes >= 1;
    const qint64 cap = published ? offer.sizeBytes : unpublishedSizeCap;
    while (const std::optional<QByteArray> chunk = co_await reply.nextChunk()) {
        if (received + chunk->size() > cap) {
            // More than was offered, or than any package may bring, is refused as it arrives, not stored.
            reply.abort();
            throw UpdateException(published ? sizeMismatch(received + chunk->size(), offer.sizeBytes)
                                            : overCap(cap, offer.filename));
        }
        file.write(*chunk);
        digest.addData(*chunk);
        received += chunk->size();
        if (onProgress) {
            const double fraction = offer.sizeBytes >= 1 ? double(received) / double(offer.sizeBytes) : 0.0;
            onProgress(fraction, received, offer.sizeBytes);
        }
    }
    if (offer.sizeBytes >= 1 && received != offer.sizeBytes)
        throw UpdateException(sizeMismatch(received, offer.sizeBytes));
    if (QString::fromLatin1(digest.result().toHex()) != offer.sha256)
        throw UpdateException(offer.filename + QStringLiteral(" does not match its published checksum"));
    file.keep();
    co_return path;
}

QCoro::Task<UpdateOutcome> Updater::attempt(UpdateOffer offer) {
    QString path;
    std::optional<UpdateOutcome> failed;
    try {
        path = co_await fetch(offer);
    } catch (const UpdateException& e) {
        failed = UpdateOutcome{UpdateStage::failed, e.message(), false};
    } catch (const VeskError& e) {
        failed = UpdateOutcome{UpdateStage::failed,
                               QStringLiteral("the download did not finish: ") + e.message(), false};
    }
    if (failed) co_return *failed;
    if (beforeStart) co_await beforeStart();

    const InstallerCommand command{QDir::toNativeSeparators(path), {QStringLiteral("/S")}, false};
    if (const std::optional<QString> notStarted = launch(command.executable, command.args)) {
        co_return UpdateOutcome{UpdateStage::failed,
                                QStringLiteral("the installer would not start: ") + *notStarted, false};
    }
    co_return UpdateOutcome{UpdateStage::downloaded,
                            QStringLiteral("started ") + command.toString() +
                                QStringLiteral("; the client is closing so the installer can replace it"),
                            true};
}

QCoro::Task<UpdateOutcome> Updater::apply(UpdateOffer offer, bool autoUpdate) {
    const UpdateOutcome outcome = co_await attempt(offer);
    co_await report(outcome, autoUpdate, offer);
    if (outcome.restart) exitApp();
    co_return outcome;
}

QCoro::Task<> Updater::report(UpdateOutcome outcome, bool autoUpdate, UpdateOffer offer) {
    try {
        co_await api->updateResult(stageName(outcome.stage), outcome.detail, offer.version, autoUpdate);
    } catch (const VeskError&) {
        // The server learns nothing this time; the attempt stands as it is.
    }
}

QCoro::Task<> Updater::defer(UpdateOffer offer) {
    co_await report(UpdateOutcome{UpdateStage::deferred, QStringLiteral("the operator chose later"), false},
                    false, offer);
}

std::optional<QString> Updater::startDetached(QString executable, QStringList args) {
    QProcess process;
    process.setProgram(executable);
    process.setArguments(args);
    if (process.startDetached()) return std::nullopt;
    return process.errorString();
}

void Updater::exitProcess() {
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace vesk

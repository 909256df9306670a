// What the update engine deals in: the server's offer, the stage an attempt reached and its outcome,
// the installer command, and the failure of a download or its verification.
#pragma once

#include "api/server_target.h"
#include "async/vesk_error.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>

namespace vesk {

// How often the client looks for updates when neither the settings nor an offer say.
inline constexpr int kDefaultCheckIntervalHours = 12;

// A newer client that the server offers this machine, read from the update-check answer.
struct UpdateOffer {
    QString version;
    QString filename;
    QString url;    // an absolute address (beginning with "http") or a path on the API server
    QString sha256; // lower case
    qint64 sizeBytes = 0;
    QString arch;
    QString notes;
    bool mandatory = false;
    bool autoUpdate = false;
    int checkIntervalHours = kDefaultCheckIntervalHours;

    // A field of another type than the answer should carry counts as absent.
    static UpdateOffer fromPayload(const nlohmann::ordered_json& answer);

    // The published checksum is 64 lower-case hexadecimal characters.
    bool verifiable() const;
    // "<version> <filename>", or "<version> <url>" without a file name.
    QString toString() const;
    // The package's address: the url itself when absolute, otherwise that path on target.
    QUrl uri(const ServerTarget& target) const;

    bool operator==(const UpdateOffer&) const = default;
};

// The stage an update attempt reached; its name is the result's "action" on the server.
enum class UpdateStage { deferred, downloaded, failed, installed };

QString stageName(UpdateStage stage);
// "UpdateStage.<name>"
QString toString(UpdateStage stage);

struct UpdateOutcome {
    UpdateStage stage = UpdateStage::failed;
    QString detail;       // the command line or the failure text
    bool restart = false; // the process ends so that the started installer can replace it

    // The stage's name, then ": " and the detail when there is one.
    QString toString() const;
    bool operator==(const UpdateOutcome&) const = default;
};

// A download or verification failure; its text is the message alone.
class UpdateException : public VeskError {
public:
    using VeskError::VeskError;
};

// The package could not be fetched or stored: the transport failed or stalled, or the disk refused.
class DownloadError : public VeskError {
public:
    using VeskError::VeskError;
};

struct InstallerCommand {
    QString executable;
    QStringList args;
    bool elevated = false; // always false: the installer is started directly

    // The executable, a blank, and the arguments joined by blanks.
    QString toString() const;
};

} // namespace vesk

/*
 * Wraps a QNetworkReply for a package download: begun waits for the HTTP status, then nextChunk
 * reads the body in pieces of at most kChunkBytes. Both wait through _activity, which the reply's
 * metaDataChanged, readyRead and finished signals end early through the shared _wake slot. Three
 * limits apply: one for the start of the answer, one for any single stall, and a whole-transfer
 * deadline fixed at construction. Each time-out aborts the reply and throws DownloadError.
 */
#include "update/package_reply.h"

#include "api/http_exchange.h"
#include "update/update_offer.h"

#include <QNetworkReply>

namespace vesk::update {
namespace {

// Example: 1500 ms reads "1.5 s".
QString secondsText(std::chrono::milliseconds length) {
    return QString::number(double(length.count()) / 1000.0) + QStringLiteral(" s");
}

DownloadError cancelled() {
    return DownloadError(QStringLiteral("the download was cancelled"));
}

} // namespace

PackageReply::PackageReply(QNetworkReply* reply, std::chrono::milliseconds answerLimit,
                           std::chrono::milliseconds stallLimit, std::chrono::milliseconds wholeLimit,
                           const Clock& clock)
    : _reply(reply), _answerLimit(answerLimit), _stallLimit(stallLimit), _wholeLimit(wholeLimit),
      _clock(clock), _deadline(clock.now() + wholeLimit), _wake(std::make_shared<OneShot>()) {
    _reply->setReadBufferSize(kChunkBytes);
    // The handlers capture the shared slot rather than this, and fire whichever OneShot _activity
    // last placed in it.
    const auto wake = [slot = _wake] { slot->fire(); };
    QObject::connect(_reply, &QNetworkReply::metaDataChanged, _reply, wake);
    QObject::connect(_reply, &QNetworkReply::readyRead, _reply, wake);
    QObject::connect(_reply, &QNetworkReply::finished, _reply, wake);
}

PackageReply::~PackageReply() {
    abort();
    // deleteLater leaves the reply's deletion to the event loop; the QPointer is null if the reply
    // was already deleted.
    if (_reply) _reply->deleteLater();
}

void PackageReply::abort() {
    if (_reply && !_reply->isFinished()) _reply->abort();
}

QString PackageReply::_address() const {
    return _reply ? _reply->url().toDisplayString() : QString();
}

QCoro::Task<bool> PackageReply::_activity(std::chrono::milliseconds limit) {
    // A fresh signal for each wait: the reply's handlers fire whichever one is current.
    *_wake = OneShot();
    co_return !co_await pause(limit, *_wake);
}

QCoro::Task<int> PackageReply::begun() {
    const auto deadline = std::chrono::steady_clock::now() + _answerLimit;
    for (;;) {
        if (!_reply) throw cancelled();
        const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) co_return status.toInt();
        if (_reply->isFinished()) throw DownloadError(_reply->errorString());
        // Recomputed on each turn, so a wake that brings no status does not extend the limit: with
        // a 10 s limit, a wake after 3 s leaves 7 s.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !co_await _activity(left)) {
            const QString address = _address();
            abort();
            throw DownloadError(QStringLiteral("no answer from ") + address + QStringLiteral(" within ") +
                                secondsText(_answerLimit));
        }
    }
}

QCoro::Task<std::optional<QByteArray>> PackageReply::nextChunk() {
    for (;;) {
        if (!_reply) throw cancelled();
        // A body already whole was delivered in time, however late it is read.
        if (!_reply->isFinished() && _clock.now() >= _deadline) {
            const QString address = _address();
            abort();
            throw DownloadError(address + QStringLiteral(" did not deliver the whole package within ") +
                                secondsText(_wholeLimit));
        }
        if (_reply->bytesAvailable() > 0) {
            QByteArray chunk = _reply->read(kChunkBytes);
            _delivered += chunk.size();
            co_return chunk;
        }
        if (_reply->isFinished()) {
            // Once the reply has finished with nothing buffered, api::bodyCutShort is asked using
            // the count of bytes handed out so far, before the transport error is checked; only
            // when both pass does none mark the end.
            if (const auto cut = api::bodyCutShort(*_reply, _delivered)) throw DownloadError(*cut);
            if (_reply->error() != QNetworkReply::NoError) throw DownloadError(_reply->errorString());
            co_return std::nullopt;
        }
        // Each wait restarts the stall limit, so a slow but steady trickle never trips it; only
        // the whole-transfer deadline above stops it.
        if (!co_await _activity(_stallLimit)) {
            const QString address = _address();
            abort();
            throw DownloadError(QStringLiteral("nothing arrived from ") + address + QStringLiteral(" for ") +
                                secondsText(_stallLimit));
        }
    }
}

} // namespace vesk::update

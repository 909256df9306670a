// One package download as a stream of chunks: waits for the answer to begin, then hands out the body
// chunk by chunk as it arrives. Qt holds at most one read buffer of it; nothing else is buffered. Lives
// in the frame of the download that owns it, on the event loop; going away aborts the transfer.
#pragma once

#include "async/clock.h"
#include "async/one_shot.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;

namespace vesk::update {

class PackageReply {
public:
    static constexpr qint64 kChunkBytes = 256 * 1024;

    // Takes over reply. The answer must begin within answerLimit of now; after that, the body may not
    // stand still for stallLimit, and it must have ended wholeLimit after now, as the clock tells.
    PackageReply(QNetworkReply* reply, std::chrono::milliseconds answerLimit,
                 std::chrono::milliseconds stallLimit, std::chrono::milliseconds wholeLimit,
                 const Clock& clock);
    ~PackageReply();
    PackageReply(const PackageReply&) = delete;
    PackageReply& operator=(const PackageReply&) = delete;

    // The HTTP status once the answer has begun; DownloadError on a transport failure or time-out.
    QCoro::Task<int> begun();
    // The next chunk of the body, none at its end; DownloadError when the body breaks off, stalls or is
    // still coming at the deadline.
    QCoro::Task<std::optional<QByteArray>> nextChunk();
    // Ends the transfer; no further chunk comes.
    void abort();

private:
    // False when limit passed with nothing happening on the reply.
    QCoro::Task<bool> _activity(std::chrono::milliseconds limit);
    QString _address() const;

    QPointer<QNetworkReply> _reply;
    std::chrono::milliseconds _answerLimit;
    std::chrono::milliseconds _stallLimit;
    std::chrono::milliseconds _wholeLimit;
    const Clock& _clock;
    Clock::Instant _deadline;
    std::shared_ptr<OneShot> _wake;
    qint64 _delivered = 0; // body bytes handed out so far
};

} // namespace vesk::update

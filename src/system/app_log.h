// The process-wide client log: client.log in the log folder, one "<time> <LEVEL> <text>" entry a line,
// the previous run's file kept as client.log.1, held near 512 KB by dropping its older half. It keeps
// no file open between entries and never raises for a file-system failure. Used from the event loop.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace vesk {

class AppLog {
public:
    static constexpr std::int64_t kSizeCap = 524288;
    static constexpr std::int64_t kTailBytes = 16384;

    // Creates the folder, closed to other users, moves an existing client.log to client.log.1 and makes
    // the new log current; null (and current left as it was) on any file-system failure, whose text goes
    // to failure when one is given.
    static std::shared_ptr<AppLog> open(const QString& folder, QString* failure = nullptr);
    // The log every part writes to; null until a log is open.
    static AppLog* current();

    const QString& file() const { return _file; }

    // level is "info", "warning" or "error"; a lost entry is not reported.
    void line(const QString& level, const QString& text);
    void error(const QString& message, const QString& error,
               const std::optional<QString>& stack = std::nullopt);
    // The last 16 KB for a problem report, or none on a file-system failure.
    std::optional<QString> tail() const;

private:
    explicit AppLog(QString file) : _file(std::move(file)) {}
    bool _dropOldLines();

    QString _file;
    std::int64_t _size = -1;
};

// The entry time: local ISO 8601 without a zone, milliseconds, plus microseconds when they are not zero.
QString formatLogTime(std::int64_t microsecondsSinceEpoch);

} // namespace vesk

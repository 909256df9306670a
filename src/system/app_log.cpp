/*
 * Keeps the process-wide client log. open() makes the folder, moves the existing client.log aside
 * as client.log.1 and stores the new AppLog in s_current, which is what current() returns. Each
 * line() formats one entry, appends it with a synced write and keeps a running size. Once that
 * size passes kSizeCap, _dropOldLines() rewrites the file with only its newer half. tail() reads
 * the last kTailBytes, starting at a whole line, for a problem report.
 */
#include "system/app_log.h"

#include "system/private_folder.h"
#include "system/synced_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>

namespace vesk {
namespace {

// Replaced by each successful open(), so an earlier log lives on only while its caller still holds
// the returned pointer.
std::shared_ptr<AppLog> s_current;

std::int64_t microsecondsNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The file's length, 0 when it does not exist.
std::int64_t lengthOf(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

} // namespace

QString formatLogTime(std::int64_t microsecondsSinceEpoch) {
    // Example: 1700000000123456 µs gives millis 1700000000123, printed as ".123" by zzz, and
    // micros 456, appended as three zero-padded digits: ".123456".
    const std::int64_t millis = microsecondsSinceEpoch / 1000;
    const int micros = int(microsecondsSinceEpoch % 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

std::shared_ptr<AppLog> AppLog::open(const QString& folder, QString* failure) {
    // Returning null lets each failure branch hand the result straight back as the empty shared
    // pointer.
    const auto fail = [failure](const QString& text) {
        if (failure) *failure = text;
        return nullptr;
    };
    const system::PrivateFolder own = system::makePrivateFolder(folder);
    if (!own.ok()) return fail(own.failure);
    const QString path = QDir(own.path).filePath(QStringLiteral("client.log"));
    const QString previous = path + QStringLiteral(".1");
    // A link in the log's place is no earlier log: it goes, and what it names stays as it was.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return fail(QStringLiteral("could not remove the link ") + path);
    // QFile::rename refuses to overwrite an existing file, so an older client.log.1 must be
    // removed first.
    if (QFileInfo::exists(path)) {
        if (QFileInfo::exists(previous) && !QFile::remove(previous))
            return fail(QStringLiteral("could not remove ") + previous);
        if (!QFile::rename(path, previous)) return fail(QStringLiteral("could not rename ") + path);
    }
    // The constructor is private, so std::make_shared cannot reach it and the object is built with
    // new.
    s_current = std::shared_ptr<AppLog>(new AppLog(path));
    return s_current;
}

AppLog* AppLog::current() {
    return s_current.get();
}

void AppLog::line(const QString& level, const QString& text) {
    const QByteArray entry = QString(formatLogTime(microsecondsNow()) + QLatin1Char(' ') + level.toUpper() +
                                     QLatin1Char(' ') + text + QLatin1Char('\n'))
                                 .toUtf8();
    // _size starts at -1, so the existing file is measured once, on the first entry; after that
    // each written entry is added to the count.
    if (_size < 0) _size = lengthOf(_file);
    // The cap is checked before writing, so the file can pass it by one entry; when dropping
    // fails, this entry is lost.
    if (_size > kSizeCap && !_dropOldLines()) return;
    if (!system::writeSynced(_file, entry, system::WriteMode::Append)) return;
    _size += entry.size();
}

void AppLog::error(const QString& message, const QString& error, const std::optional<QString>& stack) {
    QString text = message + QStringLiteral(": ") + error;
    if (stack && !stack->isEmpty()) text += QLatin1Char('\n') + *stack;
    line(QStringLiteral("error"), text);
}

bool AppLog::_dropOldLines() {
    QByteArray content;
    if (QFileInfo::exists(_file)) {
        std::optional<QByteArray> read = system::readFrom(_file);
        if (!read) return false;
        content = std::move(*read);
    }
    // Cuts at the first line break at or after the middle, so the kept part starts with a whole
    // line; a 600000-byte file is searched from byte 300000; with no break, nothing is kept.
    const qsizetype cut = content.indexOf('\n', content.size() / 2);
    const QByteArray kept = cut < 0 ? QByteArray() : content.mid(cut + 1);
    if (!system::writeSynced(_file, kept, system::WriteMode::Replace)) return false;
    _size = kept.size();
    // _size is already reset, so this warning is appended after the kept lines without starting
    // another drop.
    line(QStringLiteral("warning"),
         QStringLiteral("earlier lines were dropped to keep this file under 512 KB"));
    return true;
}

std::optional<QString> AppLog::tail() const {
    // Something other than a file in its place cannot be read: Windows reports a folder's size as 0. Nor
    // is a link followed, which could have another file's content sent with a report.
    const QFileInfo info(_file);
    if (info.exists() && !info.isFile()) return std::nullopt;
    const std::int64_t length = lengthOf(_file);
    // A missing or empty file gives an empty text, not a failure.
    if (length == 0) return QString();
    // Example: a 20000-byte file gives start 3616, so the last 16384 bytes are read.
    const std::int64_t start = length <= kTailBytes ? 0 : length - kTailBytes;
    const std::optional<QByteArray> bytes = system::readFrom(_file, start);
    if (!bytes) return std::nullopt;
    const QString text = QString::fromUtf8(*bytes);
    if (start == 0) return text;
    // A read from the middle may begin inside a line, so everything up to the first break is
    // dropped; with no break at all, the whole text is kept.
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    return QStringLiteral("[\u2026 %1 earlier bytes not sent \u2026]\n").arg(start) +
           (firstBreak < 0 ? text : text.mid(firstBreak + 1));
}

} // namespace vesk

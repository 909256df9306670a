#include "system/posix/synced_file_posix.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vesk::system {
namespace {

bool fail(QString* failure, const QString& text) {
    if (failure) *failure = text;
    return false;
}

// The system's text for errno, read before anything else can change it.
QString osText() {
    const int code = errno;
    return qt_error_string(code);
}

} // namespace

namespace posix {

bool writeSyncedThrough(WriteCall write, const QString& path, const QByteArray& bytes, WriteMode mode,
                        QString* failure) {
    // O_NOFOLLOW: a link in the file's place is refused, never written through.
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == WriteMode::Append ? O_APPEND : O_TRUNC);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0) {
        const QString why = osText();
        return fail(failure, path + QStringLiteral(" could not be opened: ") + why);
    }
    QString problem;
    for (qsizetype done = 0; problem.isEmpty() && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n == 0) {
            // Nothing taken and no error: asking again would only spin.
            problem = QStringLiteral("writing %1 stopped after %2 of %3 bytes: the system took no more")
                          .arg(path)
                          .arg(done)
                          .arg(bytes.size());
        } else if (errno != EINTR) {
            const QString why = osText();
            problem = path + QStringLiteral(" could not be written: ") + why;
        }
    }
    if (problem.isEmpty() && ::fsync(fd) != 0) {
        const QString why = osText();
        problem = path + QStringLiteral(" could not be flushed to disk: ") + why;
    }
    if (::close(fd) != 0 && problem.isEmpty()) {
        const QString why = osText();
        problem = path + QStringLiteral(" could not be closed: ") + why;
    }
    return problem.isEmpty() || fail(failure, problem);
}

} // namespace posix

bool writeSynced(const QString& path, const QByteArray& bytes, WriteMode mode, QString* failure) {
    return posix::writeSyncedThrough(::write, path, bytes, mode, failure);
}

std::optional<QByteArray> readFrom(const QString& path, qint64 offset) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    QFile file;
    // The file takes the descriptor over and closes it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) || !file.seek(offset)) {
        if (!file.isOpen()) ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

} // namespace vesk::system

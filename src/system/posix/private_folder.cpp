#include "system/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::system {
namespace {

PrivateFolder refused(const QString& text) {
    return {QString(), text};
}

// Others may not rename or replace what lies in a folder they cannot write, nor in a sticky one whose
// entries are not theirs. A member of the folder's group is another user too.
bool closedToOthers(const struct stat& st) {
    const bool owner = st.st_uid == ::geteuid() || st.st_uid == 0;
    return owner && (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
}

} // namespace

PrivateFolder makePrivateFolder(const QString& path) {
    if (path.isEmpty()) return refused(QStringLiteral("no folder was named"));
    if (!QDir().mkpath(path)) return refused(QStringLiteral("could not create the folder ") + path);
    // The links on the way are resolved once, here: a link that someone changes later leads nowhere new.
    const QString folder = QFileInfo(path).canonicalFilePath();
    struct stat st {};
    if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refused(path + QStringLiteral(" is not a folder"));
    if (st.st_uid != ::geteuid())
        return refused(folder + QStringLiteral(" belongs to another user, so nothing is kept there"));
    if ((st.st_mode & 07777) != S_IRWXU && ::chmod(QFile::encodeName(folder).constData(), S_IRWXU) != 0) {
        const int code = errno;
        return refused(folder + QStringLiteral(" could not be closed to other users: ") +
                       qt_error_string(code));
    }
    for (QDir above(folder); above.cdUp();) {
        struct stat up {};
        if (::lstat(QFile::encodeName(above.path()).constData(), &up) != 0 || !closedToOthers(up)) {
            return refused(folder + QStringLiteral(" lies in ") + above.path() +
                           QStringLiteral(", which other users can change, so nothing is kept there"));
        }
    }
    return {folder, QString()};
}

} // namespace vesk::system

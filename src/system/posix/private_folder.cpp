#include "system/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk::system {
namespace {

PrivateFolder refused(const QString& text) {
    return {QString(), text};
}

// Makes the folder and the missing ones above it, each its user's alone whatever the umask (which masks
// mkdir's mode, and may take even the owner's bits). Folders that exist already keep their mode.
bool makeOwnFolders(const QByteArray& path) {
    if (::mkdir(path.constData(), S_IRWXU) != 0) {
        int code = errno;
        if (code == ENOENT) {
            const qsizetype cut = path.lastIndexOf('/');
            if (cut > 0 && !makeOwnFolders(path.left(cut))) return false;
            code = ::mkdir(path.constData(), S_IRWXU) == 0 ? 0 : errno;
        }
        struct stat st {};
        if (code != 0) return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return ::chmod(path.constData(), S_IRWXU) == 0;
}

// A getpw*_r or getgr*_r lookup, with a buffer that grows until the entry fits; false when there is none.
template <typename Entry, typename Lookup>
bool lookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
    if (buffer.size() < 1024) buffer.resize(1024);
    for (;;) {
        Entry* found = nullptr;
        const int code = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (code != ERANGE || buffer.size() >= (std::size_t(1) << 20)) return code == 0 && found;
        buffer.resize(buffer.size() * 2);
    }
}

// The user's own group, as systems that give each user a group of their own make it: this user's
// primary group, named as the user is, listing no member but this user, and the primary group of no
// other account the system lists. Its members can change nothing that this user could not.
bool isOwnGroup(gid_t gid) {
    const uid_t uid = ::geteuid();
    passwd me{};
    std::vector<char> meBuffer;
    if (!lookUp(
            me, meBuffer,
            [uid](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(uid, e, b, n, r); }) ||
        me.pw_gid != gid)
        return false;
    group own{};
    std::vector<char> ownBuffer;
    if (!lookUp(
            own, ownBuffer,
            [gid](group* e, char* b, std::size_t n, group** r) { return ::getgrgid_r(gid, e, b, n, r); }) ||
        std::strcmp(own.gr_name, me.pw_name) != 0)
        return false;
    for (char** member = own.gr_mem; *member; ++member)
        if (std::strcmp(*member, me.pw_name) != 0) return false;
    bool alone = true;
    passwd other{};
    std::vector<char> otherBuffer;
    ::setpwent();
    while (alone && lookUp(other, otherBuffer, [](passwd* e, char* b, std::size_t n, passwd** r) {
               return ::getpwent_r(e, b, n, r);
           }))
        alone = other.pw_gid != gid || other.pw_uid == uid;
    ::endpwent();
    return alone;
}

// Others may not rename or replace what lies in a folder they cannot write, nor in a sticky one whose
// entries are not theirs. A member of the folder's group is another user too, unless the group is this
// user's own and the folder this user's (asked once, only when such a folder is met).
class ClosedToOthers {
public:
    bool operator()(const struct stat& st) {
        const bool mine = st.st_uid == ::geteuid();
        if (!mine && st.st_uid != 0) return false;
        if (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX)) return true;
        if (!mine || (st.st_mode & S_IWOTH)) return false;
        if (!_ownGroup || _ownGroup->first != st.st_gid) _ownGroup.emplace(st.st_gid, isOwnGroup(st.st_gid));
        return _ownGroup->second;
    }

private:
    std::optional<std::pair<gid_t, bool>> _ownGroup;
};

} // namespace

PrivateFolder makePrivateFolder(const QString& path) {
    if (path.isEmpty()) return refused(QStringLiteral("no folder was named"));
    if (!makeOwnFolders(QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))))
        return refused(QStringLiteral("could not create the folder ") + path);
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
    ClosedToOthers closedToOthers;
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

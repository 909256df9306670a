// The folder the log and the downloaded installers live in: made, closed to other users, and refused
// where another user could swap what it holds.
#include "core_support/scoped_umask.h"
#include "support/qt_print.h"
#include "system/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace vesk {
namespace {

using system::makePrivateFolder;

TEST(PrivateFolder, IsMadeWithItsParents) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data/vadevizedev/updates"));
    const auto folder = makePrivateFolder(path);
    ASSERT_TRUE(folder.ok()) << folder.failure.toStdString();
    EXPECT_EQ(folder.path, QFileInfo(path).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(path).isDir());
    // Again, with the folder already there.
    EXPECT_TRUE(makePrivateFolder(path).ok());
    EXPECT_EQ(makePrivateFolder(QString()).failure, QStringLiteral("no folder was named"));
}

#if !defined(_WIN32)
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

TEST(PrivateFolder, IsClosedToOtherUsersAndFollowsTheUsersOwnLinks) {
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real"));
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0755), 0);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(real, link));

    const auto folder = makePrivateFolder(link);
    ASSERT_TRUE(folder.ok()) << folder.failure.toStdString();
    EXPECT_EQ(folder.path, QFileInfo(real).canonicalFilePath()) << "files go where the link led, once";
    EXPECT_EQ(modeOf(real), mode_t(0700));
}

TEST(PrivateFolder, IsRefusedWhereAnotherUserCouldSwapItsContent) {
    QTemporaryDir dir;
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QString shared = base + QStringLiteral("/shared");
    const auto openFolder = [&](mode_t mode) {
        return [&shared, mode] {
            ASSERT_TRUE(QDir().mkpath(shared));
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), mode), 0);
        };
    };
    struct Case {
        const char* name;
        std::function<void()> setUp;
        QString path;
        QString failure; // empty: the folder is fine
    };
    const Case cases[] = {
        {"a folder above that others may write", openFolder(0777), shared + QStringLiteral("/updates"),
         shared + QStringLiteral("/updates lies in ") + shared +
             QStringLiteral(", which other users can change, so nothing is kept there")},
        {"a sticky one, as /tmp is", openFolder(01777), shared + QStringLiteral("/updates"), QString()},
        {"a sticky one that its group may write", openFolder(01775), shared + QStringLiteral("/updates"),
         QString()},
        {"a file in its place",
         [&] {
             QFile file(base + QStringLiteral("/plain"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         base + QStringLiteral("/plain"),
         QStringLiteral("could not create the folder ") + base + QStringLiteral("/plain")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const auto folder = makePrivateFolder(c.path);
        EXPECT_EQ(folder.failure, c.failure);
        EXPECT_EQ(folder.ok(), c.failure.isEmpty());
        if (!folder.ok()) {
            EXPECT_EQ(folder.path, QString());
        }
        QDir(shared).removeRecursively();
    }

    // Another user's folder, where this one can make it so (as root).
    const QString theirs = base + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkpath(theirs));
    if (::chown(QFile::encodeName(theirs).constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "only root can hand a folder to another user";
    EXPECT_EQ(makePrivateFolder(theirs).failure,
              theirs + QStringLiteral(" belongs to another user, so nothing is kept there"));
}

// Under the group umask of systems that give every user a group of their own, each folder it makes is
// still the user's alone, and one that was there keeps its mode.
TEST(PrivateFolder, EveryFolderItMakesIsTheUsersAloneUnderAGroupUmask) {
    const test::ScopedUmask groupUmask(002);
    QTemporaryDir dir;
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QString kept = base + QStringLiteral("/kept");
    ASSERT_TRUE(QDir().mkpath(kept));
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0750), 0);

    const auto folder = makePrivateFolder(kept + QStringLiteral("/data/vadevizedev/logs"));
    ASSERT_TRUE(folder.ok()) << folder.failure.toStdString();
    for (const char* made : {"/data", "/data/vadevizedev", "/data/vadevizedev/logs"})
        EXPECT_EQ(modeOf(kept + QLatin1String(made)), mode_t(0700)) << made;
    EXPECT_EQ(modeOf(kept), mode_t(0750));
}

// This user's primary group when it is the user's own: named as the user is, listing no one else, and
// no other account's primary group.
std::optional<gid_t> usersOwnGroup() {
    const passwd* me = ::getpwuid(::geteuid());
    if (!me) return std::nullopt;
    const std::string name = me->pw_name;
    const gid_t gid = me->pw_gid;
    const group* own = ::getgrgid(gid);
    if (!own || name != own->gr_name) return std::nullopt;
    for (char** member = own->gr_mem; *member; ++member)
        if (name != *member) return std::nullopt;
    bool alone = true;
    ::setpwent();
    while (const passwd* other = ::getpwent())
        alone = alone && (other->pw_gid != gid || other->pw_uid == ::geteuid());
    ::endpwent();
    return alone ? std::optional<gid_t>(gid) : std::nullopt;
}

// Groups other than the user's primary one that this process may hand a folder to: one it belongs to,
// and as root one that lists other members and one that no entry names.
std::vector<std::pair<std::string, gid_t>> otherGroups() {
    const passwd* me = ::getpwuid(::geteuid());
    const gid_t primary = me ? me->pw_gid : ::getegid();
    std::vector<std::pair<std::string, gid_t>> groups;
    std::vector<gid_t> joined(size_t(std::max(::getgroups(0, nullptr), 0)));
    joined.resize(size_t(std::max(::getgroups(int(joined.size()), joined.data()), 0)));
    if (const auto other =
            std::find_if(joined.begin(), joined.end(), [&](gid_t gid) { return gid != primary; });
        other != joined.end())
        groups.push_back({"a group this user belongs to", *other});
    if (::geteuid() != 0) return groups;
    ::setgrent();
    while (const group* entry = ::getgrent()) {
        if (entry->gr_gid != primary && entry->gr_mem[0]) {
            groups.push_back(
                {std::string("the group ") + entry->gr_name + ", which lists others", entry->gr_gid});
            break;
        }
    }
    ::endgrent();
    gid_t unnamed = 61000;
    while (::getgrgid(unnamed))
        ++unnamed;
    groups.push_back({"a group no entry names", unnamed});
    return groups;
}

// A folder above that its group may write is fine only when the group is the user's own: the members of
// any other group can swap what it holds.
TEST(PrivateFolder, AFolderAboveThatItsGroupMayWriteIsFineOnlyForTheUsersOwnGroup) {
    QTemporaryDir dir;
    const QString shared = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/shared");
    const QString refusal = shared + QStringLiteral("/updates lies in ") + shared +
                            QStringLiteral(", which other users can change, so nothing is kept there");
    struct Case {
        std::string name;
        gid_t group;
        QString failure;
    };
    std::vector<Case> cases;
    std::string skipped;
    if (const std::optional<gid_t> own = usersOwnGroup())
        cases.push_back({"the user's own group", *own, QString()});
    else
        skipped = "this user's primary group is not a group of its own; ";
    for (const auto& [name, gid] : otherGroups())
        cases.push_back({name, gid, refusal});
    if (cases.size() < 2) skipped += "this user belongs to no other group; ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(shared));
        if (::chown(QFile::encodeName(shared).constData(), uid_t(-1), c.group) != 0) {
            skipped += "could not hand a folder to " + c.name + ": " + std::strerror(errno) + "; ";
        } else {
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0775), 0);
            EXPECT_EQ(makePrivateFolder(shared + QStringLiteral("/updates")).failure, c.failure);
        }
        QDir(shared).removeRecursively();
    }
    if (!skipped.empty()) GTEST_SKIP() << "not every case could be set up: " << skipped;
}
#endif

} // namespace
} // namespace vesk

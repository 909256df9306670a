// The folder the log and the downloaded installers live in: made, closed to other users, and refused
// where another user could swap what it holds.
#include "support/qt_print.h"
#include "system/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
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
        {"a folder above that its group may write", openFolder(0775), shared + QStringLiteral("/updates"),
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
#endif

} // namespace
} // namespace vesk

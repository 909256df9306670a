/*
 * Tests the application log: AppLog::open creates its folder, keeps the previous run as
 * client.log.1 and becomes the current log, and line and error append timestamped entries that a
 * file over kSizeCap loses the older half of. tail gives the last kTailBytes for problem reports.
 * Tests prepare or damage the file directly through readAll, writeAll and filler, then compare
 * entries with the timestamps stripped. formatLogTime is checked on its own. On POSIX the synced
 * writer is driven through a scripted write call that replays partial writes, interrupts and
 * errors.
 */
#include "support/qt_print.h"
#include "system/app_log.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "system/posix/synced_file_posix.h"

#include <cerrno>
#include <unistd.h>
#endif

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vesk {
namespace {

// A file that cannot be opened reads as empty, so a missing file and an empty one compare the
// same.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT inside a void helper only returns from the helper; the calling test goes on, with the
// failure recorded.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Numbered lines of 16 bytes filling exactly n bytes; the last one is cut short but still ends the line.
QByteArray filler(qsizetype n) {
    QByteArray bytes;
    for (int i = 0; bytes.size() < n; ++i)
        bytes += QByteArray::number(i).rightJustified(15, '0') + '\n';
    bytes.truncate(n);
    bytes.back() = '\n';
    return bytes;
}

// Group 1 is the optional microsecond part, group 2 the upper-case level, group 3 the rest of the
// line.
const QRegularExpression
    kEntry(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? ([A-Z]+) (.*)$)"));

// The level and text of each line that is an entry; continuation lines are kept as they are.
using Lines = std::vector<std::string>;
// Empty lines are skipped; a matching line becomes "LEVEL text", any other line (such as a stack
// line) is kept whole.
Lines entries(const QByteArray& content) {
    Lines out;
    for (const QString& line : QString::fromUtf8(content).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto m = kEntry.match(line);
        out.push_back((m.hasMatch() ? m.captured(2) + QLatin1Char(' ') + m.captured(3) : line).toStdString());
    }
    return out;
}

// The exact entry the log writes after it cuts the file, as entries() reduces it.
const std::string kDropped = "WARNING earlier lines were dropped to keep this file under 512 KB";

class AppLogTest : public ::testing::Test {
protected:
    // The log folder is two levels below a fresh temporary folder and does not exist yet, so open
    // must create nested folders.
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("logs/deeper"));
    QString path = folder + QStringLiteral("/client.log");

    // EXPECT rather than ASSERT: a failed open is recorded and the empty pointer is still returned
    // to the test.
    std::shared_ptr<AppLog> openLog() {
        auto log = AppLog::open(folder);
        EXPECT_TRUE(log);
        return log;
    }
};

// The base ends in 123000 microseconds, so only milliseconds show; adding 45 or 999 makes the
// microsecond part nonzero, and all six digits appear. The expected date is built with QDateTime
// in local time.
TEST(LogTime, MillisecondsAlwaysMicrosecondsOnlyWhenNotZero) {
    const std::int64_t base = 1'700'000'000'123'000; // microseconds since the epoch
    const QString whole =
        QDateTime::fromMSecsSinceEpoch(base / 1000).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    EXPECT_EQ(formatLogTime(base), whole + QStringLiteral(".123"));
    EXPECT_EQ(formatLogTime(base + 45), whole + QStringLiteral(".123045"));
    EXPECT_EQ(formatLogTime(base + 999), whole + QStringLiteral(".123999"));
}

// error joins its message and detail with ": "; a third argument is written as following lines
// without a timestamp, which entries() keeps as they are. The file must use bare '\n' line ends
// and end with one.
TEST_F(AppLogTest, WritesOneEntryALine) {
    auto log = openLog();
    EXPECT_EQ(AppLog::current(), log.get());
    log->line(QStringLiteral("info"), QStringLiteral("started: é"));
    log->error(QStringLiteral("could not enrol"), QStringLiteral("0 unreachable: no answer"));
    log->error(QStringLiteral("uncaught"), QStringLiteral("boom"), QStringLiteral("#0 main\n#1 start"));
    log->line(QStringLiteral("warning"), QStringLiteral("inventory: xrandr reported no screens"));
    const QByteArray content = readAll(path);
    EXPECT_FALSE(content.contains('\r'));
    EXPECT_TRUE(content.endsWith('\n'));
    EXPECT_EQ(entries(content), (Lines{"INFO started: é", "ERROR could not enrol: 0 unreachable: no answer",
                                       "ERROR uncaught: boom", "#0 main", "#1 start",
                                       "WARNING inventory: xrandr reported no screens"}));
}

// Each open moves client.log to client.log.1, replacing the older copy, so only one previous run
// is kept. After the third open nothing has been written, so client.log does not exist yet.
TEST_F(AppLogTest, EachOpenKeepsThePreviousRunAsClientLog1) {
    openLog()->line(QStringLiteral("info"), QStringLiteral("run one"));
    openLog()->line(QStringLiteral("info"), QStringLiteral("run two"));
    EXPECT_EQ(entries(readAll(path + QStringLiteral(".1"))), Lines{"INFO run one"});
    auto third = openLog();
    EXPECT_FALSE(QFile::exists(path)) << "the new log starts empty";
    EXPECT_EQ(entries(readAll(path + QStringLiteral(".1"))), Lines{"INFO run two"});
    EXPECT_EQ(AppLog::current(), third.get());
}

// "plain" is a regular file, so plain/logs cannot be created; open returns null, fills failure,
// and the earlier log stays current.
TEST_F(AppLogTest, AnUnusableFolderGivesNoLogAndKeepsTheCurrentOne) {
    auto log = openLog();
    writeAll(dir.filePath(QStringLiteral("plain")), "a file, not a folder");
    QString failure;
    EXPECT_FALSE(AppLog::open(dir.filePath(QStringLiteral("plain/logs")), &failure));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("could not create the folder "))) << failure.toStdString();
    EXPECT_EQ(AppLog::current(), log.get());
}

// Makes link name what target names; false where the system lets this user make no links.
bool makeLink(const QString& target, const QString& link) {
#if defined(_WIN32)
    // Checked afterwards: some systems answer yes and make nothing.
    const auto* where = reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(link).utf16());
    // The return value is not used; the attributes read below decide whether a link exists.
    CreateSymbolicLinkW(where, reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesW(where);
    // A reparse point is how a symbolic link shows in the file attributes.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return QFile::link(target, link);
#endif
}

// Another file that a link in the log's place names is never written, nor sent with a report.
TEST_F(AppLogTest, ALinkInTheLogsPlaceIsNeverFollowed) {
    // victim stands outside the log folder; its content must stay "keep me\n" whichever way the
    // link is met.
    const QString victim = dir.filePath(QStringLiteral("victim"));
    writeAll(victim, "keep me\n");
    ASSERT_TRUE(QDir().mkpath(folder));
    if (!makeLink(victim, path)) GTEST_SKIP() << "this system makes no links for this user";

    // There when the log opens: the link goes, the log starts afresh.
    auto log = openLog();
    // A link found at open is removed, so this entry lands in a new regular file.
    log->line(QStringLiteral("info"), QStringLiteral("mine"));
    EXPECT_EQ(entries(readAll(path)), Lines{"INFO mine"});
    EXPECT_FALSE(QFileInfo(path).isSymLink());

    // Put there while the log runs: entries are lost, the tail is not read.
    ASSERT_TRUE(QFile::remove(path));
    // A link made while the log is open: the next write and tail both refuse it, so the entry is
    // lost and tail gives nothing.
    ASSERT_TRUE(makeLink(victim, path));
    log->line(QStringLiteral("info"), QStringLiteral("lost"));
    EXPECT_FALSE(log->tail());
    EXPECT_EQ(readAll(victim), "keep me\n");
}

// A file of exactly kSizeCap bytes is not over the cap, so it is kept whole and the new entry
// follows it.
TEST_F(AppLogTest, AFileAtTheCapIsNotCut) {
    auto log = openLog();
    const QByteArray old = filler(AppLog::kSizeCap);
    writeAll(path, old);
    log->line(QStringLiteral("info"), QStringLiteral("next"));
    const QByteArray content = readAll(path);
    EXPECT_TRUE(content.startsWith(old));
    EXPECT_EQ(entries(content.mid(old.size())), Lines{"INFO next"});
}

// One byte over the cap: the cut falls just after the first '\n' at or after the middle, the part
// from there on is kept, and the dropped-lines warning and the new entry follow.
// content.mid(old.size() - cut) skips the kept part.
TEST_F(AppLogTest, AFileOverTheCapLosesItsOlderHalfFirst) {
    auto log = openLog();
    const QByteArray old = filler(AppLog::kSizeCap + 1);
    writeAll(path, old);
    log->line(QStringLiteral("info"), QStringLiteral("next"));
    const qsizetype cut = old.indexOf('\n', old.size() / 2) + 1;
    const QByteArray content = readAll(path);
    ASSERT_TRUE(content.startsWith(old.mid(cut)));
    EXPECT_EQ(entries(content.mid(old.size() - cut)), (Lines{kDropped, "INFO next"}));
}

// The middle falls inside the run of 'x' and no '\n' follows it, so nothing is kept and only the
// warning and the new entry remain.
TEST_F(AppLogTest, ASecondHalfWithoutALineFeedEmptiesTheFile) {
    auto log = openLog();
    writeAll(path, "head\n" + QByteArray(AppLog::kSizeCap, 'x'));
    log->line(QStringLiteral("info"), QStringLiteral("next"));
    EXPECT_EQ(entries(readAll(path)), (Lines{kDropped, "INFO next"}));
}

// The file starts 10 bytes under the cap; the 200-character entry is checked against that size and
// appended whole, leaving the file over the cap. Only the next entry triggers the cut, which keeps
// about half the cap, then the big entry, the warning and "after".
TEST_F(AppLogTest, TheEntryThatCrossesTheCapStaysUntilTheNextOne) {
    auto log = openLog();
    writeAll(path, filler(AppLog::kSizeCap - 10));
    const QString big(200, QLatin1Char('b'));
    log->line(QStringLiteral("info"), big); // size learned below the cap: appended whole
    EXPECT_GT(readAll(path).size(), AppLog::kSizeCap);
    log->line(QStringLiteral("info"), QStringLiteral("after"));
    const QByteArray content = readAll(path);
    EXPECT_LT(content.size(), AppLog::kSizeCap / 2 + 1000);
    const Lines all = entries(content);
    EXPECT_EQ(Lines(all.end() - 3, all.end()), (Lines{"INFO " + big.toStdString(), kDropped, "INFO after"}));
}

// With no file, tail gives an empty string rather than nothing. A file of exactly kTailBytes comes
// back whole.
TEST_F(AppLogTest, TailSendsTheLast16KBFromALineStart) {
    auto log = openLog();
    EXPECT_EQ(log->tail(), QString()) << "no file yet";

    const QByteArray exact = filler(AppLog::kTailBytes);
    writeAll(path, exact);
    EXPECT_EQ(log->tail(), QString::fromUtf8(exact));

    // One byte more: the window holds exactly the old content, but the byte before it is not '\n',
    // so its first line counts as cut and is skipped too. The marker counts only the one byte
    // before the window.
    const QByteArray over = "#" + exact;
    writeAll(path, over);
    const QByteArray last = over.mid(1);
    EXPECT_EQ(log->tail(), QStringLiteral("[\u2026 1 earlier bytes not sent \u2026]\n") +
                               QString::fromUtf8(last.mid(last.indexOf('\n') + 1)));
}

// The file is 1 + 2·kTailBytes + 1 bytes, so 16386 bytes lie before a 16384-byte window. The
// window is "z" plus an odd 16383 bytes of "é", so it opens on a lone continuation byte (one
// replacement character) followed by 8191 whole "é". With no '\n' in the window, it is kept from
// its first byte.
TEST_F(AppLogTest, TailSurvivesACutThroughACharacterAndALongLine) {
    auto log = openLog();
    // A window that starts inside "é" and holds no line feed at all.
    writeAll(path, "x" + QByteArray("é").repeated(AppLog::kTailBytes) + "z");
    const auto tail = log->tail();
    ASSERT_TRUE(tail);
    const QString marker = QStringLiteral("[\u2026 16386 earlier bytes not sent \u2026]\n");
    EXPECT_EQ(*tail, QString(marker + QChar(QChar::ReplacementCharacter) +
                             QStringLiteral("é").repeated(8191) + QLatin1Char('z')));
}

TEST_F(AppLogTest, FileSystemFailuresAreSwallowed) {
    auto log = openLog();
    // With client.log made a folder, writing fails without an exception and tail gives nothing;
    // once the folder is gone, the next entry creates the file again.
    ASSERT_TRUE(QDir().mkpath(path)); // client.log is a folder: nothing can be read or written
    log->line(QStringLiteral("info"), QStringLiteral("lost"));
    EXPECT_FALSE(log->tail());
    ASSERT_TRUE(QDir(path).removeRecursively());
    log->line(QStringLiteral("info"), QStringLiteral("kept"));
    EXPECT_EQ(entries(readAll(path)), Lines{"INFO kept"});
}

#if !defined(_WIN32)
// The log's synced writer, through a write call that plays back a script of answers (at most so many
// bytes taken, or -1 with an errno), the last one for good. It gives up after a hundred calls, so that a
// writer that asks again for ever fails here instead of hanging.
struct WriteScript {
    // Each answer is the most bytes to take, or 0 or -1, paired with the errno to set.
    std::vector<std::pair<ssize_t, int>> answers;
    int calls = 0;
};
// A function-local static, because scriptedWrite is passed as a plain function and cannot capture
// state.
WriteScript& script() {
    static WriteScript s;
    return s;
}
ssize_t scriptedWrite(int fd, const void* data, size_t size) {
    WriteScript& s = script();
    // Calls past 100 fail with EIO, so a writer that retries without end fails the test instead of
    // hanging.
    if (++s.calls > 100) {
        errno = EIO;
        return -1;
    }
    // calls is already 1-based here; the index stops at the last answer, so that answer repeats
    // for every later call.
    const auto [taken, error] = s.answers[std::min(size_t(s.calls), s.answers.size()) - 1];
    // A positive answer lets the real write take at most that many bytes; 0 or -1 is returned as
    // is, with errno set.
    if (taken > 0) return ::write(fd, data, std::min(size, size_t(taken)));
    errno = error;
    return taken;
}

TEST(SyncedFile, AWriteThatTakesNothingFailsWithAClearText) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("client.log"));
    struct Case {
        std::vector<std::pair<ssize_t, int>> answers;
        bool ok;
        int calls;
        QByteArray written;
        QString failure;
    };
    // The failure text for a write that took nothing, stating how many of the 5 bytes of "hello"
    // got through.
    const auto stopped = [&](int done) {
        return QStringLiteral("writing %1 stopped after %2 of 5 bytes: the system took no more")
            .arg(path)
            .arg(done);
    };
    const QString full = path + QStringLiteral(" could not be written: ") + qt_error_string(ENOSPC);
    // Last case: "he" goes through, EINTR is retried, then the repeated 1-byte answer writes "l",
    // "l" and "o" on calls 3 to 5.
    const Case cases[] = {
        {{{0, 0}}, false, 1, "", stopped(0)},
        {{{2, 0}, {0, 0}}, false, 2, "he", stopped(2)},
        {{{2, 0}, {-1, ENOSPC}}, false, 2, "he", full},
        {{{2, 0}, {-1, EINTR}, {1, 0}}, true, 5, "hello", QString()},
    };
    for (const Case& c : cases) {
        // Each case starts with no file and appends, so the file holds only what that case wrote.
        QFile::remove(path);
        // Assigning a new WriteScript also sets calls back to 0.
        script() = WriteScript{c.answers};
        QString failure;
        EXPECT_EQ(system::posix::writeSyncedThrough(scriptedWrite, path, "hello", system::WriteMode::Append,
                                                    &failure),
                  c.ok);
        EXPECT_EQ(script().calls, c.calls);
        EXPECT_EQ(readAll(path), c.written);
        EXPECT_EQ(failure, c.failure);
    }
}
#endif

} // namespace
} // namespace vesk

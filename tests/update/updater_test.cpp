/*
 * Tests the updater against an in-process development broker. Each test offers a package on the
 * stable channel, has an Updater check for it, then drives fetch, attempt, apply, defer or report.
 * It then inspects the broker's journal and update results and what is left in the updates folder.
 * The fixture builds every Updater with launch and exitApp swapped for recorders, so nothing is
 * started or closed unless a test restores the real launch. Failure cases are table-driven through
 * a parameterised suite, and runAsync awaits each call while the broker answers on the same event
 * loop.
 */
#include "api/server_api.h"
#include "support/async_test.h"
#include "support/built_file.h"
#include "support/manual_clock.h"
#include "support/qt_print.h"
#include "update/package_reply.h"
#include "update/updater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <dev_broker.h>
#include <gtest/gtest.h>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using dev::DevBroker;
using test::runAsync;

// The fixed seed 7 makes every call with the same n yield the same bytes, so a package and its
// digest repeat from run to run.
QByteArray randomBytes(qsizetype n) {
    // Left uninitialized because the loop below overwrites every byte.
    QByteArray bytes(n, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& b : bytes)
        b = char(generator.bounded(256));
    return bytes;
}

// QByteArray::toHex gives lowercase hex, the form the offer's sha256 is compared against.
QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// An empty array when the file cannot be opened, so a missing file fails a comparison instead of
// stopping the test.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The package the broker offers: a script that records its arguments beside itself once it has run.
const QByteArray kInstaller = "#!/bin/sh\n"
                              "printf '%s\\n' \"$@\" > \"$0.ran.part\" && mv \"$0.ran.part\" \"$0.ran\"\n";

// What the real launch runs: that script, or on Windows a program that does the same.
struct RunnableInstaller {
    // The content offered and later stored; empty when the built program could not be read.
    QByteArray bytes;
    // The name the package is published and stored under, which also names the ".ran" file its run
    // leaves.
    QString filename;
};
// Picks the program the platform can start: the built installer double on Windows, the shell
// script elsewhere.
RunnableInstaller runnableInstaller() {
#if defined(_WIN32)
    return {readAll(test::builtFile(VESK_INSTALLER_DOUBLE)), QStringLiteral("vesk-0.2.0.exe")};
#else
    return {kInstaller, QStringLiteral("vesk-0.2.0.sh")};
#endif
}

class UpdaterTest : public ::testing::Test {
protected:
    // The broker listens on a free localhost port and the api points at that port. The token is
    // set so the download test can show it never travels with a public download. The folder is
    // only a path here and is not created.
    UpdaterTest() {
        EXPECT_TRUE(broker.listen()) << broker.errorString().toStdString();
        api = std::make_shared<ServerApi>(
            ServerTarget(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), broker.port()));
        api->setToken(QStringLiteral("tok-never-on-downloads"));
        folder = root.filePath(QStringLiteral("data/updates"));
    }

    // Each call builds a fresh Updater on the shared api and folder. launch is recorded as one
    // "executable args" string and reports no error. exitApp counts exits and notes how many
    // update results the broker held at that moment, which shows whether the report came before
    // the exit.
    std::unique_ptr<Updater> updater(UpdaterTimeouts timeouts = {}, const Clock& clock = systemClock()) {
        auto made = std::make_unique<Updater>(api, QStringLiteral("x86_64"), QStringLiteral("stable"),
                                              QStringLiteral("linux"), folder, timeouts, clock);
        made->launch = [this](QString executable, QStringList args) -> std::optional<QString> {
            launched << (executable + u' ' + args.join(u' '));
            return std::nullopt;
        };
        made->exitApp = [this] {
            ++exits;
            resultsAtExit = broker.updateResults().size();
        };
        return made;
    }

    // Offers a package on the stable channel; what the offer publishes can be overridden.
    dev::UpdateOffer offerPackage(const QByteArray& package,
                                  const QString& filename = QStringLiteral("vesk-0.2.0.sh")) {
        // sha256, sizeBytes and url stay unset, so the broker publishes the real digest, the real
        // size and "downloads/<filename>".
        dev::UpdateOffer offer;
        offer.version = QStringLiteral("0.2.0");
        offer.filename = filename;
        offer.package = package;
        return offer;
    }
    // Installs the offer and reads it through a throwaway updater. When nothing is offered, the
    // expectation fails and a default offer lets the test go on.
    UpdateOffer offered(const dev::UpdateOffer& offer) {
        broker.setUpdateOffer(offer);
        const auto found = runAsync(updater()->check());
        EXPECT_TRUE(found.has_value());
        return found.value_or(UpdateOffer{});
    }

    // Hidden and System are included so that a leftover partial or dot file still counts as
    // stored.
    QStringList stored() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    DevBroker broker;
    std::shared_ptr<ServerApi> api;
    // Declared before root, whose initializer reads its path; members initialise in declaration
    // order.
    QTemporaryDir rootDir;
    QDir root{rootDir.path()};
    QString folder;
    QStringList launched;
    int exits = 0;
    // Stays -1 while exitApp has never run.
    qsizetype resultsAtExit = -1;
};

TEST_F(UpdaterTest, ACheckAsksWithThisMachinesFactsAndReadsTheOffer) {
    // With no offer, check yields nothing, yet the request is still sent. Its query carries the
    // client's own version 0.1.8 alongside the constructor's arch, channel and platform.
    EXPECT_EQ(runAsync(updater()->check()), std::nullopt);
    const auto request = broker.requests(QStringLiteral("GET"), QStringLiteral("/v1/updates/check")).first();
    EXPECT_EQ(request.query, QStringLiteral("platform=linux&version=0.1.8&channel=stable&arch=x86_64"));

    const QByteArray package = randomBytes(1000);
    const UpdateOffer offer = offered(offerPackage(package));
    EXPECT_EQ(offer.version, QStringLiteral("0.2.0"));
    EXPECT_EQ(offer.sha256, sha256Of(package));
    EXPECT_EQ(offer.sizeBytes, 1000);
    EXPECT_EQ(offer.url, QStringLiteral("downloads/vesk-0.2.0.sh"));

    // An answer that claims an update but names no version must not become an offer.
    broker.script(dev::ScriptRule::on(QStringLiteral("/v1/updates/check"))
                      .doing(dev::ScriptAction::json(200, Json{{"ok", true}, {"update_available", true}})));
    EXPECT_EQ(runAsync(updater()->check()), std::nullopt); // no version, no offer
}

TEST_F(UpdaterTest, TheWholeDownloadIsStoredWithProgressAndNoToken) {
    // 3 MiB and 17 bytes, so the body comes in several chunks and the last one is partial.
    const QByteArray package = randomBytes(3 * 1024 * 1024 + 17);
    const UpdateOffer offer = offered(offerPackage(package));
    auto engine = updater();
    std::vector<std::tuple<double, qint64, qint64>> progress;
    engine->onProgress = [&](double f, qint64 received, qint64 expected) {
        progress.emplace_back(f, received, expected);
    };

    const QString path = runAsync(engine->fetch(offer));
    EXPECT_EQ(path, QDir(folder).filePath(QStringLiteral("vesk-0.2.0.sh")));
    EXPECT_EQ(readAll(path), package);
    EXPECT_EQ(stored(), QStringList{QStringLiteral("vesk-0.2.0.sh")});

    // Received counts must rise strictly, and each fraction must equal received divided by the
    // full size, ending at exactly 1.0.
    ASSERT_GE(progress.size(), 2u) << "the body arrives in several chunks";
    EXPECT_EQ(progress.back(), std::make_tuple(1.0, package.size(), package.size()));
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GT(std::get<1>(progress[i]), std::get<1>(progress[i - 1]));
        EXPECT_NEAR(std::get<0>(progress[i]), double(std::get<1>(progress[i])) / double(package.size()),
                    1e-12);
    }
    // The pattern's <id> matches one path segment, here the filename.
    const auto download = broker.requests(QStringLiteral("GET"), QStringLiteral("/downloads/<id>"));
    ASSERT_EQ(download.size(), 1);
    // The bearer token set on the api must not go out with the public download.
    EXPECT_FALSE(download.first().hasHeader("authorization"));
}

// With a published size of 0, expected stays 0 and the fraction stays 0.0. The callback must still
// fire at least once.
TEST_F(UpdaterTest, WithoutAPublishedSizeProgressStaysAtZero) {
    dev::UpdateOffer published = offerPackage(kInstaller);
    published.sizeBytes = 0;
    const UpdateOffer offer = offered(published);
    auto engine = updater();
    std::vector<double> fractions;
    engine->onProgress = [&](double f, qint64, qint64 expected) {
        fractions.push_back(f);
        EXPECT_EQ(expected, 0);
    };
    EXPECT_EQ(readAll(runAsync(engine->fetch(offer))), kInstaller);
    EXPECT_EQ(fractions, std::vector<double>(fractions.size(), 0.0));
    EXPECT_FALSE(fractions.empty());
}

// One way a download fails: how the offer is published, how the broker answers the download, and a
// pattern of the failure's text.
struct FailedDownload {
    // Names the generated test and picks the case-specific checks below.
    const char* name;
    // Edits the offer before it is published; empty when the offer stays as built.
    std::function<void(dev::UpdateOffer&)> publish;
    // Scripts the broker only after the offer has been read, so the check itself goes unscripted.
    std::function<void(DevBroker&)> script;
    // A regular expression the outcome's detail must match.
    QString detail;
};

// 4 MiB, the 4194304 bytes that the "short" and "cut_off" patterns name.
const qsizetype kBigPackage = 4 * 1024 * 1024;

// The rule matches every download request, not just the first, so a request Qt sends again meets
// the same action.
std::function<void(DevBroker&)> onDownload(dev::ScriptAction action, std::chrono::milliseconds delay = 0ms) {
    return [action, delay](DevBroker& broker) {
        broker.script(
            dev::ScriptRule::on(QStringLiteral("/downloads/<id>")).always().after(delay).doing(action));
    };
}

// Answers as the broker would but closes after the given number of body bytes, while the head
// still announces the whole length.
dev::ScriptAction cutAfter(qint64 bytes) {
    dev::ScriptAction cut = dev::ScriptAction::passThrough();
    cut.cutAfter = bytes;
    return cut;
}

// "short" publishes 10 bytes more than are sent (4194304 of 4194314). "long" publishes 10 while 4
// MiB come. "checksum" publishes a different 64-character digest. "unverifiable" publishes 63
// characters, which is no digest at all, and is expected never to download.
const FailedDownload kFailedDownloads[] = {
    {"checksum",
     [](auto& o) { o.sha256 = QString(64, u'0'); },
     {},
     QStringLiteral("^vesk-0\\.2\\.0\\.sh does not match its published checksum$")},
    {"short",
     [](auto& o) { o.sizeBytes = kBigPackage + 10; },
     {},
     QStringLiteral("^4194304 of 4194314 bytes arrived, so the package was thrown away$")},
    {"long",
     [](auto& o) { o.sizeBytes = 10; },
     {},
     QStringLiteral("^\\d+ of 10 bytes arrived, so the package was thrown away$")},
    {"status",
     {},
     onDownload(dev::ScriptAction::json(404, Json{{"ok", false}})),
     QStringLiteral("^the server answered 404 for vesk-0\\.2\\.0\\.sh$")},
    {"cut_off",
     {},
     onDownload(cutAfter(10000)),
     QStringLiteral("^the download did not finish: the connection closed after 10000 of 4194304 bytes$")},
    {"late",
     {},
     onDownload(dev::ScriptAction::passThrough(), 3s),
     QStringLiteral("^the download did not finish: no answer from http://127\\.0\\.0\\.1:\\d+/downloads/"
                    "vesk-0\\.2\\.0\\.sh within 0\\.3 s$")},
    {"unverifiable",
     [](auto& o) { o.sha256 = QString(63, u'a'); },
     {},
     QStringLiteral("^vesk-0\\.2\\.0\\.sh was published without a checksum, so it will not be installed$")},
};

// Each case has a broker of its own: a request that one case's client still had on its way cannot reach
// the journal of the next.
class UpdaterFailureTest : public UpdaterTest, public ::testing::WithParamInterface<FailedDownload> {};

// Every failure of a download leaves nothing in the folder that could be started later.
TEST_P(UpdaterFailureTest, FailsTheAttemptAndStoresNothing) {
    // Every case offers the same 4 MiB of random bytes; only the published fields and the broker's
    // answer differ.
    const FailedDownload& c = GetParam();
    dev::UpdateOffer published = offerPackage(randomBytes(kBigPackage));
    if (c.publish) c.publish(published);
    const UpdateOffer offer = offered(published);
    if (c.script) c.script(broker);

    // Only the late answer needs short limits, and real ones (the updater's time-outs run on timers, which
    // the clock seam does not drive): 0.3 s, against the few milliseconds the request takes to reach the
    // broker on an idle machine, while the answer is held back ten times as long. The others keep room
    // for a loaded machine.
    const bool late = c.name == std::string("late");
    auto engine = late ? updater({.answer = 300ms, .stall = 300ms}) : updater({.answer = 20s, .stall = 20s});
    qint64 mostReceived = 0;
    // Keeps the last count reported, so the "long" case can bound how far the download went.
    engine->onProgress = [&](double, qint64 received, qint64) { mostReceived = received; };
    // attempt downloads and checks the package. Every case here must end failed without a restart
    // or a launch.
    const UpdateOutcome outcome = runAsync(engine->attempt(offer));
    EXPECT_EQ(outcome.stage, UpdateStage::failed);
    EXPECT_FALSE(outcome.restart);
    EXPECT_TRUE(QRegularExpression(c.detail).match(outcome.detail).hasMatch())
        << outcome.detail.toStdString();
    EXPECT_TRUE(launched.isEmpty());
    // How many download requests the broker saw; the expected number depends on the case.
    const auto downloads = broker.requests(QStringLiteral("GET"), QStringLiteral("/downloads/<id>")).size();
    if (c.name == std::string("unverifiable"))
        EXPECT_EQ(downloads, 0);
    else if (c.name == std::string("cut_off"))
        // Qt's client sends a request once more when its connection breaks before it has read the head,
        // which a cut can bring about; the updater itself tries once.
        EXPECT_TRUE(downloads == 1 || downloads == 2) << downloads;
    else
        EXPECT_EQ(downloads, 1);
    // Whatever went wrong, no partial or rejected file may remain.
    EXPECT_TRUE(stored().isEmpty()) << stored().join(u' ').toStdString();
    if (c.name == std::string("long")) {
        // A server that sends more than it offered is stopped at the first chunk past the size.
        EXPECT_LE(mostReceived, 10);
        // The detail starts with the byte count, which may pass 10 by at most one chunk.
        EXPECT_LE(outcome.detail.section(u' ', 0, 0).toLongLong(), 10 + update::PackageReply::kChunkBytes);
    }
}

// Each instance is named after its case, e.g. AFailedDownload/UpdaterFailureTest.late.
INSTANTIATE_TEST_SUITE_P(AFailedDownload, UpdaterFailureTest, ::testing::ValuesIn(kFailedDownloads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, AFileNameCannotLeaveTheFolder) {
    // Traced through: "../../escape.sh" has each "/" turned into "_", giving ".._.._escape.sh"
    // inside the folder.
    const UpdateOffer offer = offered(offerPackage(kInstaller, QStringLiteral("../../escape.sh")));
    const QString path = runAsync(updater()->fetch(offer));
    EXPECT_EQ(path, QDir(folder).filePath(QStringLiteral(".._.._escape.sh")));
    EXPECT_EQ(readAll(path), kInstaller);
    // Neither place the raw name would reach above the folder may receive a file.
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("escape.sh"))));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("data/escape.sh"))));
}

// However slowly a body trickles in, and however much of it comes without a published size, the download
// ends, says why, and keeps nothing.
TEST_F(UpdaterTest, ADownloadEndsAtItsDeadlineOrItsCapAndKeepsNothing) {
    const QByteArray big = randomBytes(4 * 1024 * 1024);
    // One clock serves every case; only the "deadline" case moves it on.
    test::ManualClock clock;
    struct Case {
        const char* name;
        bool published;
        qint64 cap;
        QString detail; // a pattern; empty: the package is stored
    };
    // "deadline": the first chunk moves the clock to the 10 minute whole limit, reported as 600 s.
    // "cap": 4 MiB pass a 1 MiB cap. "at the cap": a body exactly as long as the cap is kept.
    const Case cases[] = {
        {"deadline", true, Updater::kUnpublishedSizeCap,
         QStringLiteral(
             "^the download did not finish: http://127\\.0\\.0\\.1:\\d+/downloads/vesk-0\\.2\\.0\\.sh "
             "did not deliver the whole package within 600 s$")},
        {"cap", false, 1024 * 1024,
         QStringLiteral("^more than 1048576 bytes of vesk-0\\.2\\.0\\.sh arrived without a published size, "
                        "so the package was thrown away$")},
        {"at the cap", false, big.size(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev::UpdateOffer published = offerPackage(big);
        if (!c.published) published.sizeBytes = 0;
        const UpdateOffer offer = offered(published);
        // Generous answer and stall limits, so only the whole-download deadline or the cap can end
        // these cases.
        auto engine = updater({.answer = 20s, .stall = 20s, .whole = 10min}, clock);
        engine->unpublishedSizeCap = c.cap;
        qint64 mostReceived = 0;
        engine->onProgress = [&](double, qint64 received, qint64) {
            mostReceived = received;
            // The first chunk took ten minutes: the body is still coming at the deadline.
            if (c.name == std::string("deadline")) clock.advance(10min);
        };
        const UpdateOutcome outcome = runAsync(engine->attempt(offer));
        if (c.detail.isEmpty()) {
            EXPECT_EQ(outcome.stage, UpdateStage::downloaded) << outcome.detail.toStdString();
            EXPECT_EQ(stored(), QStringList{QStringLiteral("vesk-0.2.0.sh")});
            // Removes the stored package so that any case after it starts from an empty folder.
            QFile::remove(QDir(folder).filePath(QStringLiteral("vesk-0.2.0.sh")));
            continue;
        }
        EXPECT_EQ(outcome.stage, UpdateStage::failed);
        EXPECT_TRUE(QRegularExpression(c.detail).match(outcome.detail).hasMatch())
            << outcome.detail.toStdString();
        // A failed case must stop before the whole body and no later than its cap.
        EXPECT_LT(mostReceived, big.size());
        EXPECT_LE(mostReceived, c.cap);
        EXPECT_TRUE(stored().isEmpty()) << stored().join(u' ').toStdString();
        EXPECT_TRUE(launched.isEmpty());
    }
}

// The package is kept only where no other user can swap it before it starts: without a folder of this
// user's, or in one that others could change, nothing is fetched.
TEST_F(UpdaterTest, ThePackageIsKeptOnlyInAFolderOfThisUsersAlone) {
    const UpdateOffer offer = offered(offerPackage(kInstaller));
    // An empty folder string stands for no folder of this user's being known.
    std::vector<std::pair<QString, QString>> refused = {
        {QString(), QStringLiteral("no folder of this user's is known to keep the package in")},
    };
#if !defined(_WIN32) // a Windows folder is judged by its access list (the private folder's own tests)
    // The canonical path is the one the expected refusal text names.
    const QString shared = QFileInfo(root.path()).canonicalFilePath() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    // 0x7777 sets every read, write and execute flag for owner, user, group and others, so any
    // user could change the folder.
    ASSERT_TRUE(QFile::setPermissions(shared, QFileDevice::Permissions(0x7777)));
    refused.push_back({shared + QStringLiteral("/updates"),
                       shared + QStringLiteral("/updates lies in ") + shared +
                           QStringLiteral(", which other users can change, so nothing is kept there")});
#endif
    // Each refused folder gives a failed outcome without a restart, its reason prefixed as a
    // download that did not finish.
    for (const auto& [where, why] : refused) {
        folder = where;
        EXPECT_EQ(runAsync(updater()->attempt(offer)),
                  (UpdateOutcome{UpdateStage::failed, QStringLiteral("the download did not finish: ") + why,
                                 false}));
    }
    // Neither refusal may have sent a download request.
    EXPECT_TRUE(broker.requests(QStringLiteral("GET"), QStringLiteral("/downloads/<id>")).isEmpty());

    // A link planted in the package's place is replaced, not written through.
    folder = root.filePath(QStringLiteral("data/updates"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString victim = root.filePath(QStringLiteral("victim"));
    const QString path = QDir(folder).filePath(QStringLiteral("vesk-0.2.0.sh"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // A symbolic link to a file outside the folder sits where the package will be written.
    ASSERT_TRUE(QFile::link(victim, path));
    // The fetch must still return the usual path, now a plain file with the package, and the
    // victim keeps its content.
    EXPECT_EQ(runAsync(updater()->fetch(offer)), path);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readAll(path), kInstaller);
    EXPECT_EQ(readAll(victim), "keep me");
#if !defined(_WIN32)
    // The folder the updater created is left open to its owner only.
    EXPECT_EQ(QFileInfo(folder).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                   QFileDevice::WriteUser | QFileDevice::ExeUser);
#endif
}

// The real launch: the stored script runs on its own, with "/S", and the server hears "downloaded"
// before the process would end.
TEST_F(UpdaterTest, TheInstallerStartsDetachedAndTheServerHearsOfItFirst) {
    const RunnableInstaller installer = runnableInstaller();
    ASSERT_FALSE(installer.bytes.isEmpty());
    const UpdateOffer offer = offered(offerPackage(installer.bytes, installer.filename));
    auto engine = updater();
    // The real detached start replaces the fixture's recorder, so the stored program actually
    // runs.
    engine->launch = Updater::startDetached;

    // apply with false, so the report's "auto" is false and a started installer means the client
    // asks to close.
    const UpdateOutcome outcome = runAsync(engine->apply(offer, false));
    const QString path = QDir(folder).filePath(installer.filename);
    const QString detail = QStringLiteral("started ") + QDir::toNativeSeparators(path) +
                           QStringLiteral(" /S; the client is closing so the installer can replace it");
    EXPECT_EQ(outcome, (UpdateOutcome{UpdateStage::downloaded, detail, true}));
    EXPECT_EQ(exits, 1);
    // The one result was already at the broker when exitApp ran, so the report went out before the
    // exit.
    EXPECT_EQ(resultsAtExit, 1);
#if !defined(_WIN32) // Windows keeps no such mode bits
    // Masking out the User flags leaves just the owner's, which must be read, write and execute
    // with nothing for group or others.
    EXPECT_EQ(
        QFileInfo(path).permissions() &
            ~QFileDevice::Permissions(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
    // The program renames its ".ran.part" file into place, so ".ran" existing means its content is
    // whole.
    ASSERT_TRUE(test::runUntil([&] { return QFileInfo::exists(path + QStringLiteral(".ran")); }));
    EXPECT_EQ(readAll(path + QStringLiteral(".ran")), "/S\n");

    // Compared through dump(), so key order counts as well; ordered_json keeps insertion order.
    const Json result = broker.updateResults().first().json;
    EXPECT_EQ(result.dump(), (Json{{"action", "downloaded"},
                                   {"version", "0.2.0"},
                                   {"current_version", "0.1.8"},
                                   {"result", detail.toStdString()},
                                   {"auto", false}})
                                 .dump());
}

TEST_F(UpdaterTest, AnInstallerThatWillNotStartIsAFailedOutcome) {
    const UpdateOffer offer = offered(offerPackage(kInstaller));
    auto engine = updater();
    // A launch that fails returns its reason instead of nullopt.
    engine->launch = [](QString, QStringList) -> std::optional<QString> {
        return QStringLiteral("no such program");
    };
    // apply with true, which the report carries as "auto": true.
    const UpdateOutcome outcome = runAsync(engine->apply(offer, true));
    EXPECT_EQ(outcome,
              (UpdateOutcome{UpdateStage::failed,
                             QStringLiteral("the installer would not start: no such program"), false}));
    // A failed launch must not close the client.
    EXPECT_EQ(exits, 0);
    const Json result = broker.updateResults().first().json;
    EXPECT_EQ(result["action"], "failed");
    EXPECT_EQ(result["result"], "the installer would not start: no such program");
    EXPECT_EQ(result["auto"], true);
    // The real launch names why a file cannot be started.
    EXPECT_TRUE(Updater::startDetached(root.filePath(QStringLiteral("missing")), {}).has_value());
}

TEST_F(UpdaterTest, ADeferralIsReportedAndAResultTheServerRefusesIsIgnored) {
    const UpdateOffer offer = offered(offerPackage(kInstaller));
    // A deferral reports the operator's choice with the offered and current versions.
    runAsync(updater()->defer(offer));
    EXPECT_EQ(broker.updateResults().first().json.dump(), (Json{{"action", "deferred"},
                                                                {"version", "0.2.0"},
                                                                {"current_version", "0.1.8"},
                                                                {"result", "the operator chose later"},
                                                                {"auto", false}})
                                                              .dump());
    // From here the broker answers every result with 500; report must swallow that instead of
    // throwing.
    broker.script(dev::ScriptRule::on(QStringLiteral("/v1/updates/result"))
                      .doing(dev::ScriptAction::json(500, Json{{"ok", false}, {"error", "boom"}})));
    EXPECT_NO_THROW(runAsync(
        updater()->report(UpdateOutcome{UpdateStage::failed, QStringLiteral("x"), false}, false, offer)));
    // With the api closed, defer still must not throw.
    api->close();
    EXPECT_NO_THROW(runAsync(updater()->defer(offer)));
}

} // namespace
} // namespace vesk

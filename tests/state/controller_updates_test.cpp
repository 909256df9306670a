/*
 * Tests the controller's update flow against the development broker. Offers are published on the
 * broker; the controller checks, downloads and verifies the package, starts an installer, ends the
 * process and reports each step to the server as an update result. The fixture keeps the built-in
 * updater but swaps its launch and exit hooks for recorders in Installs, so no program runs and no
 * process ends. atLaunch lets a test act at the moment the installer starts, and launchFailure
 * makes that start fail. The cases cover settling a pending version at the next start, rejected
 * packages with their problem reports, automatic installs that wait for shares, sessions refused
 * once the installer runs, channel and interval settings, enrolment gating the timer, deferring,
 * and overlapping saves and installs.
 */
#include "async/spawn.h"
#include "controller_fixture.h"
#include "core_support/scoped_umask.h"
#include "state/sessions.h"
#include "update/updater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// The file name of the package in every offer; the expected stored path and result texts are built
// from it.
const QString kPackage = QStringLiteral("vesk-0.2.0.sh");

// The updaters the controller builds start no program and end no process: they record both.
struct Installs {
    // Each launch's executable and arguments, in launch order.
    QList<QPair<QString, QStringList>> launched;
    // Counts exitApp calls; a started install makes it 1, and it stays 0 when no installer
    // started.
    int exits = 0;
    // The results the server had received when the process was told to end.
    QStringList resultsAtExit;
    // Runs as each installer is started.
    std::function<void()> atLaunch;
    // Why the installer would not start; none: it starts.
    std::optional<QString> launchFailure;
};

// Lives for one test, so Installs outlives the controllers a test resets and its counts add up
// across restarts.
class UpdateTest : public ControllerTest {
protected:
    // Publishes version 0.2.0 with a 300 KiB package and a six-hour interval. change runs last, so
    // a case can override any field, such as checksum, size or autoUpdate.
    void offer(std::function<void(dev::UpdateOffer&)> change = {}) {
        dev::UpdateOffer offer;
        offer.version = QStringLiteral("0.2.0");
        offer.filename = kPackage;
        // 300 * 1024 = 307200 bytes, the figure the size case's message quotes.
        offer.package = QByteArray(300 * 1024, 'x');
        offer.checkIntervalHours = 6;
        if (change) change(offer);
        broker.setUpdateOffer(offer);
    }

    // Only launch and exitApp are replaced, so download, verification and result reports go
    // through the real updater and the broker.
    std::unique_ptr<ClientController> controllerWithStandIns() {
        auto controller = makeController();
        controller->updates().setMakeUpdater([this](std::shared_ptr<ServerApi> api,
                                                    const MachineInfo& inventory, QString channel,
                                                    QString folder) {
            auto updater = UpdateControl::builtInUpdater(std::move(api), inventory, channel, folder);
            // Records the call, runs atLaunch while the installer is starting, then returns
            // launchFailure: none means the installer started, a text is why it did not.
            updater->launch = [this](QString executable, QStringList args) -> std::optional<QString> {
                installs.launched.append({executable, args});
                if (installs.atLaunch) installs.atLaunch();
                return installs.launchFailure;
            };
            // Snapshots the result actions present at exit, showing which reports reached the
            // server before the process would have ended.
            updater->exitApp = [this] {
                ++installs.exits;
                for (const dev::Submission& result : broker.updateResults())
                    installs.resultsAtExit << QString::fromStdString(result.json.value("action", ""));
            };
            return updater;
        });
        return controller;
    }

    // start is awaited, so the update check made at start-up has finished before a test looks at
    // the offer.
    std::unique_ptr<ClientController> startedWithStandIns() {
        auto controller = controllerWithStandIns();
        runAsync(controller->start());
        return controller;
    }

    // Each result as "action result", in the broker's order, e.g. "deferred the operator chose
    // later"; a missing field reads as empty.
    QStringList results() const {
        QStringList actions;
        for (const dev::Submission& result : broker.updateResults())
            actions << QString::fromStdString(result.json.value("action", "") + " " +
                                              result.json.value("result", ""));
        return actions;
    }

    // A request from a machine the broker plays, listed by a poll; its share waits for a viewer that
    // never comes.
    Json pendingRequest(ClientController& controller) {
        // This machine's address from its identity, which the viewer's request is addressed to.
        const QString own = QString::fromStdString(controller.identity().value("address", ""));
        broker.requestSession(broker.addFakeClient(QStringLiteral("viewer")).address, own);
        runAsync(controller.sessions().refresh());
        EXPECT_EQ(controller.sessions().pending().size(), 1u);
        // Falls back to an empty object after the failed expectation instead of indexing an empty
        // list.
        return controller.sessions().pending().empty() ? Json::object() : controller.sessions().pending()[0];
    }

    // The folder where the package is stored: data_dir plus "updates"; the package's path is this
    // folder plus kPackage.
    QString updatesFolder(const ClientController& controller) const {
        return QDir(QString::fromStdString(controller.paths().value("data_dir", "")))
            .filePath(QStringLiteral("updates"));
    }

    // Written by the updater hooks through the captured this and read by the test bodies.
    Installs installs;
};

// Runs a full operator install, then restarts on the same version to check that the pending
// version is settled as failed.
TEST_F(UpdateTest, AnOfferIsDownloadedStartedAndSettledAtTheNextStart) {
    offer();
    auto controller = startedWithStandIns();
    ASSERT_NE(controller->updates().offer(), std::nullopt);
    EXPECT_EQ(controller->updates().offer()->version, QStringLiteral("0.2.0"));
    EXPECT_TRUE(controller->updates().lastCheck());
    EXPECT_FALSE(controller->updates().checking());
    // The core always answers the interval setting (12 hours unless set), so the offer's 6 hours do not
    // count.
    ASSERT_NE(controller->updates().timer(), nullptr);
    // 12 hours, not the offer's 6, because the interval comes from the core's setting.
    EXPECT_EQ(controller->updates().timer()->interval(), 12h);

    // Collects progress only while installing; it must rise, have at least three values and end at
    // 1.0.
    std::vector<double> progress;
    QObject::connect(controller.get(), &ClientController::changed, [&] {
        if (controller->updates().installing()) progress.push_back(controller->updates().installProgress());
    });
    // false makes this an operator's install; the reports it sends carry auto false, as the
    // rejection cases below check.
    EXPECT_TRUE(runAsync(controller->updates().install(false)));

    const QString stored = QDir::toNativeSeparators(QDir(updatesFolder(*controller)).filePath(kPackage));
    ASSERT_EQ(installs.launched.size(), 1);
    // The launched path uses native separators, so it matches on every platform.
    EXPECT_EQ(installs.launched[0].first, stored);
    EXPECT_EQ(installs.launched[0].second, QStringList{QStringLiteral("/S")});
    EXPECT_EQ(installs.exits, 1);
    // Only the "downloaded" result has reached the server at exit; its result text holds the
    // launch line and why the client closes.
    EXPECT_EQ(installs.resultsAtExit, QStringList{QStringLiteral("downloaded")});
    EXPECT_EQ(results(),
              QStringList{QStringLiteral("downloaded started ") + stored +
                          QStringLiteral(" /S; the client is closing so the installer can replace it")});
    EXPECT_TRUE(QFileInfo::exists(stored));
    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    // The version the installer was started for stays stored for the next start.
    EXPECT_EQ(core().call("config.load")["settings"]["advanced"]["last_version"], "0.2.0");

    // Dropping the controller stands for the process ending. With offers cleared, the restart
    // finds nothing new and must judge the stored last_version.
    controller.reset();
    broker.clearUpdateOffers();
    auto restarted = startedWithStandIns();
    // The restart still runs 0.1.8 while last_version says 0.2.0, so the update is reported failed
    // and the stored version is cleared.
    EXPECT_EQ(restarted->notice(), QStringLiteral("the update to 0.2.0 did not take"));
    EXPECT_EQ(results().last(), QStringLiteral("failed still running 0.1.8, so 0.2.0 never started"));
    EXPECT_EQ(restarted->settings()["advanced"]["last_version"], "");
    EXPECT_EQ(restarted->updates().offer(), std::nullopt);
}

TEST_F(UpdateTest, APendingVersionThatIsRunningNowIsReportedInstalled) {
    // last_version equals the running 0.1.8, so this start reports the update installed.
    writeSettings({{"advanced", {{"last_version", "0.1.8"}}}});
    core().call("identity.bind", Json{{"address", "123456789"}}); // enrolled, so the watch runs
    auto controller = startedWithStandIns();
    EXPECT_EQ(controller->notice(), QStringLiteral("Updated to Vesk Duvodaz 0.1.8"));
    EXPECT_EQ(results(), QStringList{QStringLiteral("installed the client restarted on 0.1.8")});
    // The settling report carries auto false.
    EXPECT_EQ(broker.updateResults().first().json["auto"], false);
    EXPECT_EQ(controller->settings()["advanced"]["last_version"], "");
}

// Each case breaks the offer in one way; the install must fail, leave no file, send a failed
// result and one problem report.
TEST_F(UpdateTest, APackageThatFailsItsChecksOrSizeIsThrownAway) {
    struct Case {
        std::function<void(dev::UpdateOffer&)> change;
        QString detail;
    };
    const QByteArray package(300 * 1024, 'x');
    // The first checksum does not match the package, the second size is one byte more than the
    // 307200 that arrive, and the third checksum is one character short of 64.
    const Case cases[] = {
        {[](dev::UpdateOffer& o) { o.sha256 = QString(64, u'0'); },
         kPackage + QStringLiteral(" does not match its published checksum")},
        {[](dev::UpdateOffer& o) { o.sizeBytes = 300 * 1024 + 1; },
         QStringLiteral("307200 of 307201 bytes arrived, so the package was thrown away")},
        {[](dev::UpdateOffer& o) { o.sha256 = QString(63, u'a'); },
         kPackage + QStringLiteral(" was published without a checksum, so it will not be installed")},
    };
    auto controller = startedWithStandIns();
    qsizetype reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail.toStdString());
        offer(c.change);
        // The offer has to be found by a check before install can use it.
        ASSERT_TRUE(runAsync(controller->updates().check()));
        broker.clearJournal();
        EXPECT_FALSE(runAsync(controller->updates().install(false)));
        EXPECT_EQ(controller->updates().error(), c.detail);
        EXPECT_FALSE(controller->updates().installing());
        EXPECT_EQ(controller->updates().installProgress(), 0.0);
        EXPECT_EQ(controller->settings()["advanced"]["last_version"], "");
        EXPECT_FALSE(QFileInfo::exists(QDir(updatesFolder(*controller)).filePath(kPackage)));
        EXPECT_TRUE(installs.launched.isEmpty());
        EXPECT_EQ(results().last(), QStringLiteral("failed ") + c.detail);
        // The same report again would wait out the repeat window.
        waitUntil([&] { return broker.problemReports().size() == reports + 1; });
        ++reports;
        // Moves the fake clock 180 s so the next case's report is not held back.
        clock.advance(180s);
        const Json report = broker.problemReports().last().json;
        EXPECT_EQ(report["message"], "the update to 0.2.0 did not install");
        EXPECT_EQ(report["context"]["update_detail"], c.detail.toStdString());
        EXPECT_EQ(report["context"]["auto"], false);
    }
    // No case reached the launch, so no exit was requested.
    EXPECT_EQ(installs.exits, 0);
}

// With autoUpdate the check made during start downloads and launches at once; the single result
// carries auto true.
TEST_F(UpdateTest, AnOfferThatInstallsAloneIsInstalledInsideItsCheck) {
    offer([](dev::UpdateOffer& o) { o.autoUpdate = true; });
    auto controller = startedWithStandIns();
    EXPECT_EQ(installs.exits, 1);
    ASSERT_EQ(broker.updateResults().size(), 1);
    EXPECT_EQ(broker.updateResults().first().json["auto"], true);
}

#if !defined(_WIN32)
// The group umask of systems that give every user a group of their own, set before the fixture lets the
// core write its first settings.
struct GroupUmask {
    // 002 leaves group write open, the case the folder checks below guard against.
    ScopedUmask umask{002};
};
// Bases are built in declaration order, so GroupUmask sets the umask before UpdateTest's fixture
// runs.
class FirstStartUnderAGroupUmask : protected GroupUmask, public UpdateTest {};

// Every folder a first start makes, the core's and the client's own, is its user's alone, so the client
// keeps its log and installs an update.
TEST_F(FirstStartUnderAGroupUmask, KeepsItsLogAndInstallsAnUpdate) {
    offer([](dev::UpdateOffer& o) { o.autoUpdate = true; });
    auto controller = startedWithStandIns();
    EXPECT_TRUE(logText(*controller).contains(QStringLiteral(" INFO Vesk Duvodaz ")))
        << logText(*controller).toStdString();
    ASSERT_EQ(installs.launched.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(QDir(updatesFolder(*controller)).filePath(kPackage)));
    const QString data = QString::fromStdString(controller->paths().value("data_dir", ""));
    // The config folder and its parent, the data folder and its parent, the log folder and the
    // updates folder.
    for (const QString& made :
         {configFolderUnder(home.path()), QFileInfo(configFolderUnder(home.path())).path(), data,
          QFileInfo(data).path(), QString::fromStdString(controller->paths().value("log_dir", "")),
          updatesFolder(*controller)}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0) << made.toStdString();
        // Masking with 07777 keeps the set-id and sticky bits too, so any bit beyond owner rwx
        // fails the check.
        EXPECT_EQ(st.st_mode & 07777, mode_t(0700)) << made.toStdString();
    }
}
#endif

TEST_F(UpdateTest, AnAutomaticInstallationWaitsUntilNoShareRuns) {
    writeSettings({{"connection", {{"port_range", "0-0"}}}});
    auto controller = startedWithStandIns();
    Sessions& sessions = controller->sessions();
    QList<bool> sharingAtLaunch;
    // Records at each launch whether a session was in any phase but idle; both launches must see
    // idle.
    installs.atLaunch = [&] { sharingAtLaunch << (controller->sessions().phase() != SessionPhase::idle); };

    // An offer that installs alone, found while a share runs, waits for it: nothing is downloaded.
    spawn(sessions.accept(pendingRequest(*controller)));
    ASSERT_TRUE(waitUntil([&] { return sessions.hosting() != nullptr; }));
    offer([](dev::UpdateOffer& o) { o.autoUpdate = true; });
    spawn(controller->updates().check());
    ASSERT_TRUE(
        waitUntil([&] { return controller->updates().offer() && !controller->updates().checking(); }));
    EXPECT_FALSE(controller->updates().installing());
    // While the share runs, the automatic install is not even downloaded.
    EXPECT_TRUE(broker.requests(QStringLiteral("GET"), QStringLiteral("/downloads/<id>")).isEmpty());
    // A second automatic install is refused while one is waiting.
    EXPECT_FALSE(runAsync(controller->updates().install(true))) << "one automatic installation waits";
    runAsync(sessions.stopSharing());
    // Ending the share releases the waiting install, which then runs up to the exit.
    ASSERT_TRUE(waitUntil([&] { return installs.exits == 1; }));

    // A share accepted while the package comes in (here at the next start) holds the installer back until
    // it ends.
    const QString own = QString::fromStdString(controller->identity().value("address", ""));
    // Asked before the restart, so the new controller finds it while its start-up install is
    // downloading.
    const Json request =
        broker.requestSession(broker.addFakeClient(QStringLiteral("viewer")).address, own)["session"];
    // Assigning destroys the previous controller once the new one exists.
    controller = controllerWithStandIns();
    bool accepted = false;
    // Accepts the request once, the first time the install is seen running.
    QObject::connect(controller.get(), &ClientController::changed, [&] {
        if (!controller->updates().installing() || accepted) return;
        accepted = true;
        spawn(controller->sessions().accept(request));
    });
    spawn(controller->start());
    ASSERT_TRUE(waitUntil([&] { return accepted && controller->sessions().hosting() != nullptr; }));
    // The package is complete, but the installer stays held while the share runs: launched still
    // counts only the earlier launch.
    ASSERT_TRUE(waitUntil([&] { return controller->updates().installProgress() == 1.0; }));
    EXPECT_EQ(installs.launched.size(), 1);
    runAsync(controller->sessions().stopSharing());
    ASSERT_TRUE(waitUntil([&] { return installs.exits == 2; }));
    // Neither launch happened during a share.
    EXPECT_EQ(sharingAtLaunch, (QList<bool>{false, false}));
}

// An operator's install during a share must close the share before launching, with the host's own
// stop reason.
TEST_F(UpdateTest, InstallNowEndsARunningShareProperlyFirst) {
    writeSettings({{"connection", {{"port_range", "0-0"}}}});
    offer();
    auto controller = startedWithStandIns();
    Sessions& sessions = controller->sessions();
    const Json request = pendingRequest(*controller);
    const QString id = QString::fromStdString(request["id"].get<std::string>());
    QStringList closedAtLaunch;
    installs.atLaunch = [&] {
        // At launch the share must already be idle and its close report must be on the broker.
        EXPECT_EQ(sessions.phase(), SessionPhase::idle);
        const std::optional<dev::SessionInfo> info = broker.session(id);
        for (const dev::SessionReport& report : info->closeReports)
            closedAtLaunch << QString::fromStdString(report.json.value("reason", ""));
    };
    spawn(sessions.accept(request));
    ASSERT_TRUE(waitUntil([&] { return sessions.hosting() != nullptr; }));
    spawn(controller->updates().install(false));
    ASSERT_TRUE(waitUntil([&] { return installs.exits == 1; }));
    EXPECT_EQ(closedAtLaunch, QStringList{QStringLiteral("stopped by the host")});
    EXPECT_EQ(sessions.outcome(), QStringLiteral("stopped by the host"));
}

TEST_F(UpdateTest, OnceTheInstallerStartsNoShareOrWatchBegins) {
    writeSettings({{"connection", {{"port_range", "0-0"}}}});
    offer();
    const QString refused =
        QStringLiteral("this machine is installing an update, so no session can start now");
    // The accepting case must not answer the request and the dialling case must not ask for a
    // session; each names the endpoint that must get no POST.
    const struct {
        bool accepts; // else it dials
        const char* wouldSend;
    } cases[] = {{true, "/v1/sessions/<id>/respond"}, {false, "/v1/sessions/request"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accepts ? "accept" : "dial");
        auto controller = startedWithStandIns();
        Sessions& sessions = controller->sessions();
        const Json request = c.accepts ? pendingRequest(*controller) : Json();
        // A fake host to dial, made even in the accepting case.
        const QString host = broker.addFakeClient(QStringLiteral("host")).address;
        // Pressed while the result report is still on its way, before the process ends.
        installs.atLaunch = [&] { spawn(c.accepts ? sessions.accept(request) : sessions.dial(host)); };
        // Clears the journal so only requests made during the install are checked.
        broker.clearJournal();
        EXPECT_TRUE(runAsync(controller->updates().install(false)));
        // The session is refused with this error and never leaves idle.
        EXPECT_EQ(sessions.error(), refused);
        EXPECT_EQ(sessions.phase(), SessionPhase::idle);
        EXPECT_TRUE(broker.requests(QStringLiteral("POST"), QString::fromLatin1(c.wouldSend)).isEmpty());
    }

    // An installer that would not start leaves the process running, and sessions may start again.
    installs.atLaunch = {};
    // The launch fails, so install returns false, no exit is requested and sessions are no longer
    // refused.
    installs.launchFailure = QStringLiteral("no such program");
    auto controller = startedWithStandIns();
    EXPECT_FALSE(runAsync(controller->updates().install(false)));
    broker.clearJournal();
    runAsync(controller->sessions().dial(QStringLiteral("123456789")));
    EXPECT_NE(controller->sessions().error(), refused);
    // The dial reaches the server: exactly one session request.
    EXPECT_EQ(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/sessions/request")).size(), 1);
}

TEST_F(UpdateTest, ChecksFollowTheChannelAndTheIntervalSettings) {
    // An empty channel falls back to stable, and an interval of 0 comes out as 1 hour; later, 500
    // comes out as 168 hours.
    writeSettings({{"advanced", {{"update_channel", ""}, {"update_check_interval_hours", 0}}}});
    auto controller = startedWithStandIns();
    EXPECT_TRUE(broker.requests(QStringLiteral("GET"), QStringLiteral("/v1/updates/check"))
                    .first()
                    .query.contains(QStringLiteral("channel=stable")));
    EXPECT_EQ(controller->updates().timer()->interval(), 1h);
    ASSERT_TRUE(runAsync(
        controller->saveSettings(settingsWith({{"advanced", {{"update_check_interval_hours", 500}}}}))));
    EXPECT_EQ(controller->updates().timer()->interval(), 168h);

    // Each tick checks again; a failed check drops the offer it had found before.
    offer();
    // A tick runs a check that finds the offer published just before.
    ManualTimers::tick(controller->updates().timer());
    waitUntil([&] { return controller->updates().offer().has_value(); });
    // From here on, update checks get a 500 reply.
    broker.script(dev::ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/v1/updates/check"))
                      .doing(dev::ScriptAction::json(500, Json{{"ok", false}})));
    // A failed check returns no offer, drops the one found before, keeps the error text and logs
    // it, while the earlier success stays in the log.
    EXPECT_EQ(runAsync(controller->updates().check()), std::nullopt);
    EXPECT_EQ(controller->updates().offer(), std::nullopt);
    EXPECT_EQ(controller->updates().error(), QStringLiteral("500 http_500: Internal Server Error"));
    EXPECT_TRUE(logText(*controller)
                    .contains(QStringLiteral(" ERROR update check: 500 http_500: Internal Server Error")));
    EXPECT_TRUE(logText(*controller).contains(QStringLiteral(" INFO update check: 0.2.0 is available")));
}

TEST_F(UpdateTest, NoUpdateTimerBeforeTheFirstEnrolment) {
    // Enrolment needs key K-1, so the first start stays unenrolled.
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K-1")});
    auto controller = startedWithStandIns();
    ASSERT_FALSE(controller->enrolled());
    // Saving settings before enrolment starts no timer and no watch.
    ASSERT_TRUE(runAsync(controller->saveSettings(settingsWith({{"client_name", "desk"}}))));
    EXPECT_EQ(controller->updates().timer(), nullptr);
    EXPECT_FALSE(controller->updates().watched());
    // The first enrolment starts the watch, once.
    runAsync(controller->enrol(QStringLiteral("K-1")));
    EXPECT_TRUE(controller->updates().watched());
    EXPECT_NE(controller->updates().timer(), nullptr);
    // Forgetting and enrolling again does not start a second watch: only one check request is made
    // in all.
    runAsync(controller->forget());
    runAsync(controller->enrol(QStringLiteral("K-1")));
    EXPECT_EQ(broker.requests(QStringLiteral("GET"), QStringLiteral("/v1/updates/check")).size(), 1);
}

TEST_F(UpdateTest, LaterDropsTheOfferAndTellsTheServer) {
    offer();
    auto controller = startedWithStandIns();
    ASSERT_TRUE(controller->updates().offer());
    // Deferring drops the offer and reports "deferred"; a check afterwards finds the offer again.
    runAsync(controller->updates().defer());
    EXPECT_EQ(controller->updates().offer(), std::nullopt);
    EXPECT_EQ(results(), QStringList{QStringLiteral("deferred the operator chose later")});
    EXPECT_TRUE(runAsync(controller->updates().check()));
}

TEST_F(UpdateTest, ASaveDuringADownloadLetsItEndAndItsResultReachTheServer) {
    offer();
    auto controller = startedWithStandIns();
    // Saved as the package's request arrives: the save builds a new server link while the package comes.
    bool saving = false, saved = false;
    // Starts a settings save the first time a download request arrives, and only once.
    QObject::connect(&broker, &dev::DevBroker::requestReceived, [&](const dev::JournalEntry& entry) {
        if (saving || !entry.path.startsWith(QStringLiteral("/downloads/"))) return;
        saving = true;
        spawn(saveAndMark(*controller, settingsWith({{"client_name", "Front desk"}}), saved));
    });
    EXPECT_TRUE(runAsync(controller->updates().install(false)));
    ASSERT_TRUE(saving);
    EXPECT_EQ(installs.launched.size(), 1);
    // The download ends and its result reaches the server even though the save replaced the server
    // link midway.
    EXPECT_EQ(installs.resultsAtExit, QStringList{QStringLiteral("downloaded")});
    // The save itself also has to finish.
    ASSERT_TRUE(waitUntil([&] { return saved; }));
}

TEST_F(UpdateTest, ASecondInstallationIsRefusedWhileOneRuns) {
    offer();
    auto controller = startedWithStandIns();
    // Delays the download by 300 ms, so the first install is still running when the second is
    // asked for.
    broker.script(dev::ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/downloads/<id>"))
                      .after(300ms)
                      .doing(dev::ScriptAction::passThrough()));
    spawn(controller->updates().install(false));
    // spawn runs the install until its first wait, so it already counts as installing here.
    ASSERT_TRUE(controller->updates().installing());
    EXPECT_FALSE(runAsync(controller->updates().install(false)));
    // Lets the first install reach its exit before the test ends.
    waitUntil([&] { return installs.exits == 1; });
}

} // namespace
} // namespace vesk::test

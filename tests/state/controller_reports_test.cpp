/*
 * Tests how the controller files problem reports with the development broker. Enrolment and
 * handshake refusals reach the broker with a level, a message and a context. A repeated identical
 * failure is held back for three minutes of the manual clock. The reporter is published as the
 * current one while its controller lives, and no credential appears in the log, a report or a log
 * bundle. Reports arrive after the action that filed them ends, so each check first waits on the
 * broker's recorded list.
 */
#include "controller_fixture.h"
#include "system/diagnostics.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// The problem reports the broker has received, once count of them have arrived.
QList<dev::Submission> reportsOnceThere(const dev::DevBroker& broker, int count) {
    // The list is returned whether or not the wait succeeded, so a shortfall shows up in the
    // caller's size check.
    waitUntil([&] { return broker.problemReports().size() >= count; });
    return broker.problemReports();
}

TEST_F(ControllerTest, EnrolmentFailuresAreReportedWithTheirLevelAndKey) {
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K-1")});
    auto controller = started();
    const QString label = controller->serverLabel();
    runAsync(controller->enrol(QStringLiteral("wrong")));

    // The first report comes from the keyless enrolment that started() attempts and the broker
    // refuses. The second comes from the rejected key "wrong".
    const auto reports = reportsOnceThere(broker, 2);
    ASSERT_EQ(reports.size(), 2);
    const Json keyless = reports[0].json;
    EXPECT_EQ(keyless["level"], "warning");
    EXPECT_EQ(keyless["message"], "could not enrol with " + label.toStdString() +
                                      ": 403 enrollment_required: this server asks for an enrolment key");
    EXPECT_EQ(keyless["exception_type"], "ApiException");
    EXPECT_EQ(keyless["context"]["enrollment_key"], "none");
    // The report names the installation by the same uuid the controller's identity holds.
    EXPECT_EQ(keyless["install_uuid"], controller->identity()["install_uuid"]);
    const Json keyed = reports[1].json;
    EXPECT_EQ(keyed["level"], "error");
    EXPECT_EQ(keyed["context"]["enrollment_key"], "supplied");
    // The key itself never leaves in a report.
    EXPECT_EQ(reports[1].body.indexOf("wrong"), -1);
}

TEST_F(ControllerTest, TheSameFailureIsReportedOnceInThreeMinutes) {
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K-1")});
    auto controller = started(); // one report for the keyless enrolment
    // Whether enrol() filed a report: the reporter decides while the failure is filed, before enrol()
    // ends, and a report it files is then on its way.
    const auto enrolFiles = [&] {
        // Comparing lastSent() before and after tells whether enrol() filed anything, without
        // waiting on the broker.
        const auto before = controller->diagnostics().lastSent();
        runAsync(controller->enrol(QStringLiteral("wrong")));
        return controller->diagnostics().lastSent() != before;
    };
    // The start-up report was a different failure (keyless), so this first keyed failure is not
    // held back.
    EXPECT_TRUE(enrolFiles());
    EXPECT_EQ(reportsOnceThere(broker, 2).size(), 2);
    // At 179 s after the last filed report the same failure is still inside the window. One more
    // second reaches 180 s and it is filed again.
    clock.advance(179s);
    EXPECT_FALSE(enrolFiles());
    clock.advance(1s);
    EXPECT_TRUE(enrolFiles());
    EXPECT_EQ(reportsOnceThere(broker, 3).size(), 3);
}

TEST_F(ControllerTest, HandshakeRefusalsAreReportedButAFailedSecretIsNot) {
    // A throwaway controller enrols so that its uuid can be rotated and then removed at the
    // broker.
    const QString uuid = QString::fromStdString(started()->identity().value("install_uuid", ""));
    broker.rotateSecret(uuid);
    auto first = started();
    // Starting with a rotated secret fails the stored secret, and that failure files no report.
    EXPECT_TRUE(broker.problemReports().isEmpty());

    // With the client removed, resuming registration is refused with 403 client_removed, which is
    // reported as a warning.
    broker.removeClient(uuid);
    auto second = started();
    const auto reports = reportsOnceThere(broker, 1);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].json["level"], "warning");
    EXPECT_TRUE(QString::fromStdString(reports[0].json["message"].get<std::string>())
                    .startsWith(QStringLiteral("could not resume registration with ") +
                                second->serverLabel() + QStringLiteral(": 403 client_removed: ")));
}

TEST_F(ControllerTest, TheReporterIsPublishedUntilItsControllerIsDisposed) {
    auto first = makeController();
    EXPECT_EQ(Diagnostics::current(), &first->diagnostics());
    auto second = makeController();
    EXPECT_EQ(Diagnostics::current(), &second->diagnostics());
    first->dispose();
    // Disposing a controller that is no longer current leaves the newer reporter published.
    EXPECT_EQ(Diagnostics::current(), &second->diagnostics());
    second->dispose();
    // Disposing the current controller clears the published reporter rather than restoring an
    // older one.
    EXPECT_EQ(Diagnostics::current(), nullptr);
}

TEST_F(ControllerTest, NoCredentialReachesTheLogOrAReport) {
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K-secret-1")});
    // The key reaches the controller only through the environment during started(), and it is
    // cleared right after.
    qputenv("VESK_ENROLLMENT_KEY", "K-secret-1");
    auto controller = started();
    qunsetenv("VESK_ENROLLMENT_KEY");
    ASSERT_TRUE(controller->enrolled());
    // One heartbeat is run so that the enrolled machine has used its token against the broker
    // before the texts are searched.
    ManualTimers::tick(controller->heartbeatTimer());
    waitUntil([&] { return controller->beats() == 1; });
    // A report of an enrolled machine carries the log's tail too.
    controller->reportProblem(QStringLiteral("a test problem"));
    waitUntil([&] { return broker.logBundles().size() == 1; });

    const QByteArray written = logText(*controller).toUtf8();
    ASSERT_FALSE(written.isEmpty());
    // The secret is read straight from the core, so the search does not depend on what the
    // controller exposes.
    const QByteArray secret = QByteArray::fromStdString(core().call("identity.secret").value("secret", ""));
    const QByteArray token = controller->api()->token().toUtf8();
    ASSERT_FALSE(secret.isEmpty());
    for (const QByteArray& text :
         {written, broker.problemReports().last().body, broker.logBundles().last().body}) {
        EXPECT_EQ(text.indexOf(secret), -1);
        EXPECT_EQ(text.indexOf(token), -1);
        EXPECT_EQ(text.indexOf("K-secret-1"), -1);
    }
}

} // namespace
} // namespace vesk::test

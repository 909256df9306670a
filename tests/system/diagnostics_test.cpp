/*
 * Tests the problem reporter Diagnostics against a local DevBroker reached through a ServerApi,
 * with a ManualClock for time. The fixture opens a real AppLog in a temporary folder, so the
 * reporter's own log lines and the tail it sends come from a real file that logLines reads back
 * without timestamps. reporter() builds a Diagnostics whose lambdas read the fixture's api and
 * facts on each call, so a test can change facts after the reporter exists. The tests cover the
 * 180-second window and its key, key pruning, the report body and its order, the log bundle,
 * failed sendings, credential scrubbing and the process-wide current reporter.
 */
#include "api/api_exception.h"
#include "api/server_api.h"
#include "async/race.h"
#include "async/spawn.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/qt_print.h"
#include "system/app_log.h"
#include "system/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <dev_broker.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using dev::DevBroker;

// Wraps an error in an exception_ptr, the form report takes.
template <typename E> std::exception_ptr failure(E error) {
    return std::make_exception_ptr(std::move(error));
}

// The facts as the controller builds them.
Json controllerFacts(bool enrolled) {
    // The enrolled flag is what decides, in the tests below, whether a log tail is sent.
    return Json{{"platform", "linux"},
                {"os_family", "linux"},
                {"os_version", "Debian 12"},
                {"arch", "x86_64"},
                {"package_format", "deb"},
                {"hostname", "desk"},
                {"client_name", ""},
                {"client_version", "0.1.8"},
                {"protocol_version", "3.8"},
                {"install_uuid", "0b5e8a52-4f5c-4a57-9b8e-3f2d7c4a1e90"},
                {"address", "123456789"},
                {"enrolled", enrolled},
                {"server", "custom (127.0.0.1:5199)"},
                {"link", "reachable"},
                {"listening_port", 5900},
                {"private_ips", Json::array({"192.168.1.20"})},
                {"hardware", {{"cores", 4}}},
                {"seat", {{"can_share", true}}}};
}

class DiagnosticsTest : public ::testing::Test {
protected:
    // broker.listen picks the port, which the ServerApi and target() then use.
    DiagnosticsTest() {
        EXPECT_TRUE(logDir.isValid());
        log = AppLog::open(logDir.path());
        EXPECT_TRUE(log);
        EXPECT_TRUE(broker.listen()) << broker.errorString().toStdString();
        api = std::make_shared<ServerApi>(
            ServerTarget(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), broker.port()));
    }

    std::unique_ptr<Diagnostics> reporter(bool withServer = true) {
        // withServer false makes the client source return nullptr, so each report is only logged
        // as "not reported (no server yet)".
        auto made = std::make_unique<Diagnostics>([this, withServer] { return withServer ? api : nullptr; },
                                                  [this] { return facts; }, clock);
        return made;
    }

    QString target() const { return QStringLiteral("custom (127.0.0.1:%1)").arg(broker.port()); }

    // The log's entries without their time.
    QStringList logLines() const {
        // section(' ', 1) drops the first space-separated field, the timestamp, leaving "LEVEL
        // text".
        QFile file(log->file());
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly)) return lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
            lines << line.section(u' ', 1);
        return lines;
    }
    int linesStartingWith(const QString& prefix) const {
        int n = 0;
        for (const QString& line : logLines())
            n += line.startsWith(prefix);
        return n;
    }
    // Runs the event loop until n lines start with the prefix; the result feeds ASSERT_TRUE.
    bool waitForLines(const QString& prefix, int n) {
        return test::runUntil([&] { return linesStartingWith(prefix) >= n; });
    }

    QTemporaryDir logDir;
    std::shared_ptr<AppLog> log;
    test::ManualClock clock;
    DevBroker broker;
    std::shared_ptr<ServerApi> api;
    Json facts = controllerFacts(false);
};

// Without a server client every report that passes the window leaves one WARNING line, at once, so the
// window and the key can be read off the log exactly.
TEST_F(DiagnosticsTest, TheSameReportGoesOutOnceIn180Seconds) {
    // The second report at 0 s and the one at 179 s fall inside the window; at 180 s the same
    // report is logged again. Lines are checked without waiting, so each line is written before
    // report returns.
    auto diagnostics = reporter(false);
    const auto boom = [] { return failure(std::runtime_error("disk full")); };
    const QString line = QStringLiteral("WARNING not reported (no server yet): saving failed: disk full");

    diagnostics->report(QStringLiteral("saving failed"), boom());
    diagnostics->report(QStringLiteral("saving failed"), boom());
    clock.advance(179s);
    diagnostics->report(QStringLiteral("saving failed"), boom());
    EXPECT_EQ(logLines().count(line), 1);
    clock.advance(1s);
    diagnostics->report(QStringLiteral("saving failed"), boom());
    EXPECT_EQ(logLines().count(line), 2);
}

// Reports 1 and 2 share a last line and count once; the other last line, the other type, no error,
// the warning level and the other message each count, making 6.
TEST_F(DiagnosticsTest, EachPartOfTheKeyMakesAReportOfItsOwn) {
    auto diagnostics = reporter(false);
    const auto apiError = [](const char* detail) {
        return failure(ApiException(500, QStringLiteral("boom"), QString::fromLatin1(detail)));
    };
    const QString message = QStringLiteral("could not enrol");
    diagnostics->report(message, apiError("first\nsame line"));
    diagnostics->report(message, apiError("second\nsame line")); // same last line: the same report
    diagnostics->report(message, apiError("other line"));        // same type, other last line
    diagnostics->report(message, failure(TimeoutError(QStringLiteral("other line")))); // other type
    diagnostics->report(message);                                                      // no error
    diagnostics->report(message, nullptr, std::nullopt, {.level = QStringLiteral("warning")});
    diagnostics->report(QStringLiteral("could not resume"));
    EXPECT_EQ(linesStartingWith(QStringLiteral("WARNING not reported (no server yet): ")), 6);
}

// After 51 keys, a report at exactly 30 minutes prunes nothing, since no key is older than half an
// hour (52). One millisecond later the 51 old keys go, leaving "at exactly half an hour" and
// "later".
TEST_F(DiagnosticsTest, PrunesOnlyKeysOlderThanHalfAnHourOnceMoreThan50AreKept) {
    auto diagnostics = reporter(false);
    for (int i = 0; i < 51; ++i)
        diagnostics->report(QStringLiteral("problem %1").arg(i));
    EXPECT_EQ(diagnostics->lastSent().size(), 51u);
    clock.advance(30min);
    diagnostics->report(QStringLiteral("at exactly half an hour"));
    EXPECT_EQ(diagnostics->lastSent().size(), 52u);
    clock.advance(1ms);
    diagnostics->report(QStringLiteral("later"));
    EXPECT_EQ(diagnostics->lastSent().size(), 2u);
}

TEST_F(DiagnosticsTest, TheBodyCarriesTheHeadTheReportAndTheRestOfTheFactsInOrder) {
    // The head keys are only moved out of the context; a null os_version is not one, so it stays
    // there as null.
    facts["os_version"] = nullptr; // a null head key stays in the context
    auto diagnostics = reporter();
    // 8001 characters are clipped to 8000 plus " […]".
    const QString stack = QString(8001, u's');
    diagnostics->report(
        QStringLiteral("could not enrol with ") + target(),
        failure(ApiException(503, QStringLiteral("http_503"), QStringLiteral("Service Unavailable"))), stack,
        {.extra = {{"install_uuid", "from-extra"}, {"enrollment_key", "none"}},
         .level = QStringLiteral("warning"),
         .sessionId = QStringLiteral("s-7")});
    ASSERT_TRUE(test::runUntil([&] { return broker.problemReports().size() == 1; }));

    // Head keys come first (install_uuid overridden by extra), then the report's own fields, then
    // the context; the extra key not in the head is added to the end of the context.
    const Json body = broker.problemReports().first().json;
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"install_uuid", "client_version", "os_family", "level", "message",
                                        "exception_type", "stack", "session_id", "context"}));
    EXPECT_EQ(body["install_uuid"], "from-extra");
    EXPECT_EQ(body["client_version"], "0.1.8");
    EXPECT_EQ(body["os_family"], "linux");
    EXPECT_EQ(body["level"], "warning");
    // The message is the report's text, ": ", then the error's text.
    EXPECT_EQ(body["message"],
              "could not enrol with " + target().toStdString() + ": 503 http_503: Service Unavailable");
    EXPECT_EQ(body["exception_type"], "ApiException");
    EXPECT_EQ(body["stack"], std::string(8000, 's') + " [\u2026]");
    EXPECT_EQ(body["session_id"], "s-7");

    Json context = controllerFacts(false);
    for (const char* head : {"install_uuid", "client_version", "os_family"})
        context.erase(head);
    context["os_version"] = nullptr;
    context["enrollment_key"] = "none";
    EXPECT_EQ(body["context"].dump(), context.dump());

    // Once the report is accepted, an INFO line names the target and the message.
    ASSERT_TRUE(waitForLines(QStringLiteral("INFO reported to "), 1));
    EXPECT_EQ(linesStartingWith(QStringLiteral("INFO reported to ") + target() +
                                QStringLiteral(": could not enrol with ")),
              1);
}

// Without error, stack or session id, none of their keys appear, while the context still carries
// the facts.
TEST_F(DiagnosticsTest, AReportWithoutErrorOrStackHasNeitherKey) {
    auto diagnostics = reporter();
    diagnostics->report(QStringLiteral("while drawing"));
    ASSERT_TRUE(test::runUntil([&] { return broker.problemReports().size() == 1; }));
    const Json body = broker.problemReports().first().json;
    EXPECT_EQ(body["message"], "while drawing");
    EXPECT_FALSE(body.contains("exception_type"));
    EXPECT_FALSE(body.contains("stack"));
    EXPECT_FALSE(body.contains("session_id"));
    EXPECT_TRUE(body["context"].contains("enrolled"));
}

// The first report is not enrolled and sends no bundle; the second sends one labelled after its
// message, with its session id. Two reports, one bundle.
TEST_F(DiagnosticsTest, OnlyAnEnrolledMachineWithAnOpenLogSendsItsTail) {
    auto diagnostics = reporter();
    diagnostics->report(QStringLiteral("not enrolled"));
    ASSERT_TRUE(waitForLines(QStringLiteral("INFO reported to "), 1));

    facts = controllerFacts(true);
    diagnostics->report(QStringLiteral("enrolled"), failure(std::runtime_error("boom")), std::nullopt,
                        {.sessionId = QStringLiteral("s-1")});
    ASSERT_TRUE(test::runUntil([&] { return broker.logBundles().size() == 1; }));
    const Json bundle = broker.logBundles().first().json;
    EXPECT_EQ(bundle["label"], "client.log after: enrolled");
    EXPECT_EQ(bundle["filename"], "client.log");
    EXPECT_EQ(bundle["session_id"], "s-1");
    // The tail is read after the report's own line, so it ends with it.
    EXPECT_TRUE(
        QString::fromStdString(bundle["content"])
            .contains(QStringLiteral("reported to ") + target() + QStringLiteral(": enrolled: boom\n")));
    EXPECT_EQ(broker.problemReports().size(), 2);
    EXPECT_EQ(broker.logBundles().size(), 1);
}

// setLogTail replaces how the tail is read. A whitespace-only tail and a missing one are both
// skipped; asked == 2 shows each report read it, and runTurns(5) gives any bundle request time to
// appear before checking there is none.
TEST_F(DiagnosticsTest, ABlankOrMissingTailIsNotSent) {
    facts = controllerFacts(true);
    auto diagnostics = reporter();
    int asked = 0;
    std::optional<QString> tail = QStringLiteral(" \n\t\n");
    diagnostics->setLogTail([&]() -> QCoro::Task<std::optional<QString>> {
        ++asked;
        return [](std::optional<QString> t) -> QCoro::Task<std::optional<QString>> { co_return t; }(tail);
    });
    diagnostics->report(QStringLiteral("blank log"));
    tail = std::nullopt;
    diagnostics->report(QStringLiteral("no log"));
    ASSERT_TRUE(waitForLines(QStringLiteral("INFO reported to "), 2));
    test::runTurns(5);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/errors/bundle")).isEmpty());
}

// Every report POST gets a 500, which is logged once as an ERROR with the server's error text. A
// second report 10 s later falls within the window and is not sent, no bundle follows a failed
// report, and nothing reaches the uncaught handler.
TEST_F(DiagnosticsTest, AFailedSendingIsLoggedOnceAndNotRetried) {
    broker.script(dev::ScriptRule::on(QStringLiteral("/v1/errors/report"))
                      .always()
                      .doing(dev::ScriptAction::json(
                          500, Json{{"ok", false}, {"error", "boom"}, {"message", "down"}})));
    facts = controllerFacts(true);
    std::vector<QString> uncaught;
    setUncaughtHandler([&](std::exception_ptr e) { uncaught.push_back(errorText(e)); });
    auto diagnostics = reporter();

    diagnostics->report(QStringLiteral("refused"));
    ASSERT_TRUE(waitForLines(QStringLiteral("ERROR the problem report did not reach "), 1));
    EXPECT_EQ(linesStartingWith(QStringLiteral("ERROR the problem report did not reach ") + target() +
                                QStringLiteral(": 500 boom: down")),
              1);
    clock.advance(10s);
    diagnostics->report(QStringLiteral("refused"));
    test::runTurns(5);
    EXPECT_EQ(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/errors/report")).size(), 1);
    EXPECT_TRUE(broker.logBundles().isEmpty());

    // Facts that cannot be built fail the sending the same way.
    auto broken = std::make_unique<Diagnostics>(
        [this] { return api; }, []() -> Json { throw std::runtime_error("no facts"); }, clock);
    broken->report(QStringLiteral("unbuildable"));
    EXPECT_EQ(linesStartingWith(QStringLiteral("ERROR the problem report did not reach ") + target() +
                                QStringLiteral(": no facts")),
              1);
    setUncaughtHandler({});
    EXPECT_TRUE(uncaught.empty());
}

// Neither the report nor the log tail carries a credential: not the bearer token of the client it goes
// through, nor what the secrets source names, even where an error text or the log holds one.
TEST_F(DiagnosticsTest, NoCredentialLeavesInAReportOrTheLogTail) {
    // The token comes from the client, the secret and the key from the secrets source; each is
    // replaced by "[withheld]" in both bodies, and the "reported to" log lines carry neither the
    // token nor the key. The token still goes out in the Authorization header.
    const QString token = QStringLiteral("tok-4f1c9a7e2b");
    const QString secret = QStringLiteral("sec-77d0e3a1");
    const QString key = QStringLiteral("ENROL-5521-XK");
    api->setToken(token);
    facts = controllerFacts(true);
    log->line(QStringLiteral("info"), QStringLiteral("handshake with secret ") + secret);
    auto diagnostics = reporter();
    diagnostics->setSecretsSource([&] { return QStringList{secret, key, QString()}; });

    diagnostics->report(
        QStringLiteral("could not enrol with key ") + key,
        failure(ApiException(401, QStringLiteral("unauthorized"), QStringLiteral("bad token ") + token)),
        QStringLiteral("at renew(") + token + u')',
        {.extra = {{"request", {{"note", secret.toStdString()}}}}});
    ASSERT_TRUE(test::runUntil([&] { return broker.logBundles().size() == 1; }));

    const QByteArray sent = broker.problemReports().first().body + broker.logBundles().first().body;
    for (const QString& credential : {token, secret, key})
        EXPECT_FALSE(sent.contains(credential.toUtf8())) << credential.toStdString();
    EXPECT_TRUE(sent.contains("[withheld]"));
    for (const QString& line : logLines()) {
        if (line.contains(QLatin1String("reported to"))) {
            EXPECT_FALSE(line.contains(token) || line.contains(key)) << line.toStdString();
        }
    }
    // The report went with the token as its credential, in the header only.
    const auto request = broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/errors/report")).first();
    EXPECT_EQ(request.header("authorization"), "Bearer " + token.toUtf8());
}

// withdraw clears the current reporter only when the caller is it; destroying the current reporter
// clears it as well.
TEST_F(DiagnosticsTest, TheProcessWideReporterIsWithdrawnOnlyByItsOwner) {
    auto first = reporter();
    auto second = reporter();
    Diagnostics::setCurrent(first.get());
    second->withdraw();
    EXPECT_EQ(Diagnostics::current(), first.get());
    Diagnostics::setCurrent(second.get());
    first->withdraw();
    EXPECT_EQ(Diagnostics::current(), second.get());
    second.reset();
    EXPECT_EQ(Diagnostics::current(), nullptr);
}

// A report still in flight when its reporter goes away completes on its own.
TEST_F(DiagnosticsTest, AReportOutlivesItsReporter) {
    facts = controllerFacts(true);
    // The temporary reporter is destroyed at the end of this statement, yet the report and its
    // bundle still arrive.
    reporter()->report(QStringLiteral("last words"));
    ASSERT_TRUE(test::runUntil([&] { return broker.logBundles().size() == 1; }));
}

} // namespace
} // namespace vesk

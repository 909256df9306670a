// Scripted answers, the request journal and the control under /_dev/.
#include "http_client.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

namespace vesk::dev::test {
namespace {

using namespace std::chrono_literals;
using ScriptTest = BrokerTest;

// Each case scripts a one-shot rule for GET /v1/config and reads the raw answer back. The json
// helper writes the empty object as "{}", answers without a given type come as application/json,
// and the reason phrase follows the status unless one is given, as "Not Today" for 418. The byte
// 0xE9 in "caf\xe9" shows the body reaches the client byte for byte, not re-encoded.
TEST_F(ScriptTest, AnswerGivesStatusReasonTypeAndRawBody) {
    struct Case {
        ScriptAction action;
        int status;
        QByteArray reason;
        QByteArray contentType;
        QByteArray body;
    } cases[] = {
        {ScriptAction::json(503, Json::object()), 503, "Service Unavailable", "application/json", "{}"},
        {ScriptAction::answer(200, "[1,2]"), 200, "OK", "application/json", "[1,2]"},
        {ScriptAction::answer(200, "<html>x</html>", {}, "text/html"), 200, "OK", "text/html",
         "<html>x</html>"},
        {ScriptAction::answer(200, "caf\xe9", {}, "text/plain"), 200, "OK", "text/plain", "caf\xe9"},
        {ScriptAction::answer(418, "{}", "Not Today"), 418, "Not Today", "application/json", "{}"},
        {ScriptAction::answer(200, {}), 200, "OK", "application/json", ""},
    };
    for (const Case& c : cases) {
        // A rule without times() covers a single request, so each case's own get uses it up and
        // the next case meets only its own rule.
        broker.script(ScriptRule::on("GET", "/v1/config").doing(c.action));
        const HttpResult r = http.get("/v1/config");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.contentType, c.contentType);
        EXPECT_EQ(r.body, c.body);
    }
    // With all six rules spent the broker's own config answers again; a rule still in force would
    // answer instead, and none of the scripted bodies has an "env" field.
    EXPECT_EQ(http.get("/v1/config").json()["env"], "development") << "each rule took one request";
}

TEST_F(ScriptTest, CountSkipAlwaysAndMatching) {
    // times(2).skipping(1) lets the first matching request through to the normal answer, answers
    // the next two with 500, and is then spent: 200, 500, 500, 200.
    broker.script(
        ScriptRule::on("/v1/ping").times(2).skipping(1).doing(ScriptAction::json(500, Json::object())));
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i)
        statuses.push_back(http.get("/v1/ping").status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 500, 500, 200}));

    // script returns an id that removeScript takes later; always() keeps the rule for any number
    // of requests, and <id> matches one path segment, so s0, s1 and s2 all match.
    const int always = broker.script(ScriptRule::on("POST", "/v1/sessions/<id>/close")
                                         .always()
                                         .doing(ScriptAction::json(409, Json::object())));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(http.post(QStringLiteral("/v1/sessions/s%1/close").arg(i), "{}").status, 409);
    // The rule names POST, so a GET on the same path falls through to the broker's routing, which
    // has no GET route there.
    EXPECT_EQ(http.get("/v1/sessions/s1/close").status, 404) << "another method";
    EXPECT_EQ(http.post("/v1/sessions/s1/x/close", "{}").status, 404) << "<id> is one segment";
    broker.removeScript(always);
    // With the rule removed the broker's own close endpoint answers, here with 401 rather than the
    // scripted 409.
    EXPECT_EQ(http.post("/v1/sessions/s1/close", "{}").status, 401) << "the broker's own answer again";
}

TEST_F(ScriptTest, RuleForOneCaller) {
    const Json a = enrol(QStringLiteral("00000000-0000-4000-8000-00000000000a"));
    const Json b = enrol(QStringLiteral("00000000-0000-4000-8000-00000000000b"));
    // from() narrows the rule to the caller whose address enrol returned, so a's heartbeat with
    // its own token still gets the normal 200.
    broker.script(ScriptRule::on("/v1/clients/heartbeat")
                      .from(QString::fromStdString(b["address"]))
                      .doing(ScriptAction::json(500, Json::object())));
    EXPECT_EQ(http.call("/v1/clients/heartbeat", Json::object(), QString::fromStdString(a["token"])).status,
              200);
    EXPECT_EQ(http.call("/v1/clients/heartbeat", Json::object(), QString::fromStdString(b["token"])).status,
              500);
}

// The held answer waits far longer than the test runs, so the ping's answer overtakes it whatever the
// machine's speed; a short delay then shows that the answer comes once it is over.
TEST_F(ScriptTest, DelayHoldsOnlyItsOwnRequest) {
    // after(1h) holds the matching request for an hour and then passes it through; the first
    // config request takes this rule.
    broker.script(ScriptRule::on("/v1/config").after(1h).doing(ScriptAction::passThrough()));
    // send returns the reply at once without waiting for it, so the test can go on while the
    // broker holds the answer.
    QNetworkReply* held = http.send("GET", "/v1/config");
    // Arrived, and so holding the rule: the later request below meets the short delay.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !broker.requests(QStringLiteral("GET"), QStringLiteral("/v1/config")).isEmpty(); },
        5000));
    // The ping is answered at once although the config answer is still held, so a delay holds only
    // the request it matched.
    const HttpResult fast = http.get("/v1/ping");
    EXPECT_EQ(fast.status, 200);
    EXPECT_FALSE(held->isFinished()) << "the ping was held up by the delayed config";
    // The held reply would otherwise wait the full hour; it is aborted, and deleteLater leaves its
    // deletion to the event loop.
    held->abort();
    held->deleteLater();

    // The one-hour rule was taken by the held request, so this new rule meets the next config
    // request.
    broker.script(ScriptRule::on("/v1/config").after(400ms).doing(ScriptAction::passThrough()));
    QElapsedTimer clock;
    clock.start();
    const HttpResult late = http.get("/v1/config");
    // elapsed() counts milliseconds, so at least 400 shows the answer came only after the scripted
    // delay.
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.json()["env"], "development");
}

// Qt's HTTP client sends a request once more when the connection is closed before any answer byte (not when
// it is reset), so a close has to be scripted for two requests.
TEST_F(ScriptTest, ConnectionEndsWithoutAnswer) {
    // Qt sends the request once more after the first close, and the second attempt must also meet
    // a close for the reply to fail, hence times(2); the reply then has status 0 and
    // RemoteHostClosedError.
    broker.script(ScriptRule::on("/v1/ping").times(2).doing(ScriptAction::close()));
    // A reset is not retried by the client, so one count covers it.
    broker.script(ScriptRule::on("/v1/config").doing(ScriptAction::reset()));
    const HttpResult closed = http.get("/v1/ping");
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.error, QNetworkReply::RemoteHostClosedError);
    // The reset from a socket of the test's own: under wine an HTTP client, waiting for the reset on its
    // event loop, now and then never hears of it, while a wait on the socket itself always does. The
    // broker resets as it takes the request, so the wait, if the socket has not heard of it yet, begins
    // after the reset.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, broker.port());
    // The spy is made before the request is written, so the answered signal cannot pass before it
    // listens.
    QSignalSpy answered(&broker, &DevBroker::answered);
    raw.write("GET /v1/config HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(answered.wait(5000)) << "the broker never took the request";
    // The wait runs only while the socket has not yet heard of the reset; if it already has, the
    // state is checked directly.
    if (raw.state() != QAbstractSocket::UnconnectedState) raw.waitForDisconnected(5000);
    EXPECT_EQ(raw.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(raw.error(), QAbstractSocket::RemoteHostClosedError) << raw.errorString().toStdString();
    // No bytes came before the reset: the broker reset the connection as it took the request,
    // without writing an answer.
    EXPECT_EQ(raw.readAll(), QByteArray()) << "no answer before the reset";
    // Two journal entries for the ping, the first request and Qt's resend; the empty method
    // matches any method.
    EXPECT_EQ(broker.requests({}, "/v1/ping").size(), 2);
    // Both counts of the close rule are spent, so the ping is answered normally again.
    EXPECT_EQ(http.get("/v1/ping").status, 200);
}

TEST_F(ScriptTest, CutAnswerBreaksOff) {
    // setPackage serves a 1000-byte body under /downloads/p.bin, which the <id> pattern of the
    // rule matches.
    broker.setPackage(QStringLiteral("p.bin"), QByteArray(1000, 'x'));
    ScriptAction cut = ScriptAction::passThrough();
    // cutAfter breaks the answer off after 10 bytes, so the client gets at most 10 bytes of the
    // 1000 and the reply ends in an error.
    cut.cutAfter = 10;
    broker.script(ScriptRule::on("/downloads/<id>").doing(cut));
    const HttpResult r = http.get("/downloads/p.bin");
    EXPECT_NE(r.error, QNetworkReply::NoError);
    EXPECT_LE(r.body.size(), 10);
}

TEST_F(ScriptTest, JournalKeepsRequestsAsReceived) {
    // The spy records each requestReceived signal, one per journalled request.
    QSignalSpy arrivals(&broker, &DevBroker::requestReceived);
    // Keys out of alphabetical order: the check on "z" shows the body is kept as sent and its
    // parse keeps the key order.
    const QByteArray body = R"({"z":1,"a":{"y":2,"b":3}})";
    http.post("/v1/errors/report", body,
              {{"content-type", "application/json"}, {"authorization", "Bearer t0k"}});
    // The "+" in arch shows the journal keeps the query string as received, not decoded.
    http.get("/v1/updates/check?platform=linux&version=0.1.8&channel=stable&arch=x86+64");
    // A control request under /_dev/, left out of the journal, so it holds two entries.
    http.get("/_dev/state");

    const QList<JournalEntry> journal = broker.journal();
    ASSERT_EQ(journal.size(), 2) << "control requests are not journalled";
    const JournalEntry& report = journal[0];
    EXPECT_EQ(report.method, QStringLiteral("POST"));
    EXPECT_EQ(report.path, QStringLiteral("/v1/errors/report"));
    EXPECT_EQ(report.body, body);
    EXPECT_EQ(report.json().begin().key(), "z");
    // header() finds "Authorization" although the client sent "authorization", while the headers
    // list keeps the spelling as sent.
    EXPECT_EQ(report.header("Authorization"), "Bearer t0k");
    const auto named = std::find_if(report.headers.begin(), report.headers.end(),
                                    [](const auto& h) { return h.first == "authorization"; });
    EXPECT_NE(named, report.headers.end()) << "header names as the client spelt them";
    EXPECT_FALSE(journal[1].hasHeader("authorization"));
    EXPECT_EQ(journal[1].query, QStringLiteral("platform=linux&version=0.1.8&channel=stable&arch=x86+64"));
    EXPECT_EQ(journal[1].path, QStringLiteral("/v1/updates/check"));
    // Entries are kept in arrival order, so times do not go down from one to the next.
    EXPECT_LE(journal[0].time, journal[1].time);
    ASSERT_EQ(arrivals.size(), 2);
    // The signal carries the JournalEntry inside a QVariant, taken out with value<JournalEntry>().
    EXPECT_EQ(arrivals[1][0].value<JournalEntry>().path, QStringLiteral("/v1/updates/check"));

    EXPECT_EQ(broker.requests("GET", "/v1/updates/check").size(), 1);
    // requests() takes the same <id> patterns as scripts, so "/v1/errors/<id>" matches
    // "/v1/errors/report".
    EXPECT_EQ(broker.requests({}, "/v1/errors/<id>").size(), 1);
    broker.clearJournal();
    EXPECT_TRUE(broker.journal().isEmpty());
}

TEST_F(ScriptTest, ControlOverHttp) {
    const Headers json = {{"content-type", "application/json"}};
    const HttpResult added =
        http.post("/_dev/scripts", R"({"method": "GET", "path": "/v1/ping", "count": "always",
        "status": 503, "reason": "Down", "content_type": "text/plain", "body": "later"})",
                  json);
    ASSERT_EQ(added.status, 200) << added.body.toStdString();
    for (int i = 0; i < 2; ++i) {
        const HttpResult r = http.get("/v1/ping");
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.reason, "Down");
        EXPECT_EQ(r.body, "later");
    }
    EXPECT_EQ(http.get("/_dev/scripts").json()["scripts"][0]["count"], "always");
    // Clearing removes every script, so the next ping gets the broker's own 200.
    http.post("/_dev/scripts/clear", {});
    EXPECT_EQ(http.get("/v1/ping").status, 200);

    // The policy control takes keys to set and keys to remove in one body.
    http.post("/_dev/policy", R"({"set": {"heartbeat_interval": 5}, "remove": ["allow_clipboard"]})", json);
    EXPECT_EQ(broker.policy()["heartbeat_interval"], 5);
    EXPECT_FALSE(broker.policy().contains("allow_clipboard"));

    // With key_required only the listed keys enrol: "k1" gets 200, the empty key 403.
    http.post("/_dev/enrollment", R"({"mode": "key_required", "keys": ["k1"]})", json);
    EXPECT_EQ(http.call("/v1/auth/register", {{"install_uuid", "u-1"}, {"enrollment_key", "k1"}}).status,
              200);
    EXPECT_EQ(http.call("/v1/auth/register", {{"install_uuid", "u-2"}, {"enrollment_key", ""}}).status, 403);

    const Json journal = http.get("/_dev/journal").json();
    // Five requests outside /_dev/: three pings (indexes 0 to 2), then the two registrations, so
    // index 3 is u-1's, its body as the client sent it.
    ASSERT_EQ(journal["requests"].size(), 5u);
    EXPECT_EQ(journal["requests"][3]["body"], R"({"install_uuid":"u-1","enrollment_key":"k1"})");

    const Json state = http.get("/_dev/state").json();
    // Only u-1 enrolled, u-2 being refused; the client's secret stays out of the state answer.
    ASSERT_EQ(state["clients"].size(), 1u);
    EXPECT_EQ(state["clients"][0]["install_uuid"], "u-1");
    EXPECT_FALSE(state["clients"][0].contains("secret"));
    // Clients are removed by install uuid, an unknown one gives 404, and the removed client stays
    // known with its removed flag set.
    EXPECT_EQ(http.post("/_dev/clients/u-1/remove", {}).status, 200);
    EXPECT_EQ(http.post("/_dev/clients/nobody/remove", {}).status, 404);
    EXPECT_TRUE(broker.client(QStringLiteral("u-1"))->removed);

    // An unknown action name is refused with 400.
    EXPECT_EQ(http.post("/_dev/scripts", R"({"path": "/x", "action": "dance"})", json).status, 400);
}

} // namespace
} // namespace vesk::dev::test

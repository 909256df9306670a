#include "api/registration.h"
#include "api/server_api.h"
#include "api_failure.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/qt_print.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <dev_broker.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using dev::DevBroker;
using dev::ScriptAction;
using dev::ScriptRule;
using test::ManualClock;
using test::runAsync;

// For the tests of the time-out itself: short enough that each costs well under a second. What they
// race is an answer held back far longer (2 s or more, or never), so a loaded machine cannot turn the
// verdict; every other test keeps the product's limits.
constexpr ApiTimeouts kFast{600ms, 500ms, 400ms};

template <typename T> QCoro::Task<> drop(QCoro::Task<T> task) {
    co_await task;
}

class ServerApiTest : public ::testing::Test {
protected:
    ServerApiTest() {
        test::ensureApp();
        EXPECT_TRUE(broker.listen()) << broker.errorString().toStdString();
        api = std::make_unique<ServerApi>(target(), ApiTimeouts{}, clock);
    }

    ServerTarget target() const {
        return ServerTarget(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), broker.port());
    }
    std::string targetText() const { return "custom (127.0.0.1:" + std::to_string(broker.port()) + ")"; }
    std::string url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(broker.port()) + path;
    }

    // count nullopt: every matching request until the rules are cleared.
    void script(const char* method, const char* path, ScriptAction action,
                std::chrono::milliseconds delay = 0ms, std::optional<int> count = 1) {
        const ScriptRule rule =
            ScriptRule::on(QString::fromLatin1(method), QString::fromLatin1(path)).after(delay);
        broker.script((count ? rule.times(*count) : rule.always()).doing(std::move(action)));
    }

    dev::JournalEntry lastRequest() const {
        const auto journal = broker.journal();
        EXPECT_FALSE(journal.isEmpty());
        return journal.isEmpty() ? dev::JournalEntry{} : journal.last();
    }

    ManualClock clock;
    DevBroker broker;
    std::unique_ptr<ServerApi> api;
};

// The paths whose answers the broker has sent so far: a call that gave up before its answer left shows
// that its time-out, and not the answer, ended it.
class SentAnswers {
public:
    explicit SentAnswers(DevBroker& broker) {
        _connection = QObject::connect(&broker, &DevBroker::answered,
                                       [this](const QString&, const QString& path, int status) {
                                           if (status != 0) _paths << path;
                                       });
    }
    ~SentAnswers() { QObject::disconnect(_connection); }
    bool contains(const char* path) const { return _paths.contains(QLatin1String(path)); }

private:
    QMetaObject::Connection _connection;
    QStringList _paths;
};

QDateTime startPlus(qint64 seconds) {
    return QDateTime::fromMSecsSinceEpoch(ManualClock::kStart).addSecs(seconds);
}

// Every operation: method, path and query, and the body exactly as written, keys in their order.
TEST_F(ServerApiTest, EveryOperationSendsItsRequest) {
    using Run = std::function<QCoro::Task<>(ServerApi*)>;
    struct Case {
        Run run;
        const char* method;
        const char* path;
        const char* query;
        const char* body; // empty for a GET
    };
    const Json profile{
        {"install_uuid", "u-1"}, {"name", "desk"}, {"enrollment_key", "old"}, {"hardware", {{"cores", 4}}}};
    const Json fields{{"agent_version", "0.1.8"}, {"protocol_version", "3.8"}, {"secret", "override"}};
    const Json stats{{"frames", 3}, {"bytes_to_viewer", 10}};
    const Json options{{"fps", 30}, {"color_depth", 32}};
    const Json candidates =
        Json::array({{{"address", "10.0.0.2"}, {"port", 5900}, {"kind", "lan"}, {"priority", 100}}});
    const Json observed{{"address", "203.0.113.7"}, {"port", 41000}};
    const Json report{{"level", "error"}, {"message", "boom"}, {"context", Json::object()}};
    const Case cases[] = {
        {[](ServerApi* a) { return drop(a->config()); }, "GET", "/v1/config", "", ""},
        {[=](ServerApi* a) { return drop(a->registerClient(profile, QStringLiteral("key-1"))); }, "POST",
         "/v1/auth/register", "",
         R"({"install_uuid":"u-1","name":"desk","enrollment_key":"key-1","hardware":{"cores":4}})"},
        {[=](ServerApi* a) {
             return drop(a->handshake(QStringLiteral("u-1"), QStringLiteral("s3cret"), fields));
         },
         "POST", "/v1/auth/handshake", "",
         R"({"install_uuid":"u-1","secret":"override","agent_version":"0.1.8","protocol_version":"3.8"})"},
        {[](ServerApi* a) { return drop(a->refresh()); }, "POST", "/v1/auth/refresh", "", "{}"},
        {[](ServerApi* a) { return drop(a->deauthenticate()); }, "POST", "/v1/auth/deauthenticate", "", "{}"},
        {[=](ServerApi* a) { return drop(a->heartbeat(fields)); }, "POST", "/v1/clients/heartbeat", "",
         R"({"agent_version":"0.1.8","protocol_version":"3.8","secret":"override"})"},
        {[](ServerApi* a) { return drop(a->changeAddress(QStringLiteral("123456789"))); }, "POST",
         "/v1/clients/me/address", "", R"({"address":"123456789"})"},
        {[](ServerApi* a) {
             return drop(
                 a->updateCheck(QStringLiteral("x86 64&z"), QStringLiteral("beta"), QStringLiteral("linux")));
         },
         "GET", "/v1/updates/check", "platform=linux&version=0.1.8&channel=beta&arch=x86+64%26z", ""},
        // Every value is encoded: a channel or platform of its own cannot add or cut off a parameter.
        {[](ServerApi* a) {
             return drop(a->updateCheck(QStringLiteral("x86_64"), QStringLiteral("be&ta=1#x%y"),
                                        QStringLiteral("li nux?")));
         },
         "GET", "/v1/updates/check",
         "platform=li+nux%3F&version=0.1.8&channel=be%26ta%3D1%23x%25y&arch=x86_64", ""},
        {[](ServerApi* a) {
             return drop(a->updateResult(QStringLiteral("install"), QStringLiteral("started"),
                                         QStringLiteral("0.2.0")));
         },
         "POST", "/v1/updates/result", "",
         R"({"action":"install","version":"0.2.0","current_version":"0.1.8","result":"started","auto":false})"},
        {[](ServerApi* a) {
             return drop(a->updateResult(QStringLiteral("download"), QStringLiteral("failed"),
                                         QStringLiteral("0.2.0"), true));
         },
         "POST", "/v1/updates/result", "",
         R"({"action":"download","version":"0.2.0","current_version":"0.1.8","result":"failed","auto":true})"},
        {[=](ServerApi* a) { return drop(a->reportProblem(report)); }, "POST", "/v1/errors/report", "",
         R"({"level":"error","message":"boom","context":{}})"},
        {[](ServerApi* a) {
             return drop(
                 a->uploadLog(QStringLiteral("log\n"), QStringLiteral("report r-1"), QStringLiteral("s-9")));
         },
         "POST", "/v1/errors/bundle", "",
         R"({"content":"log\n","label":"report r-1","filename":"client.log","session_id":"s-9"})"},
        {[](ServerApi* a) { return drop(a->uploadLog(QStringLiteral("x"), QStringLiteral("l"))); }, "POST",
         "/v1/errors/bundle", "", R"({"content":"x","label":"l","filename":"client.log"})"},
        {[](ServerApi* a) { return drop(a->pendingSessions()); }, "GET", "/v1/sessions/pending", "", ""},
        {[](ServerApi* a) { return drop(a->sessionHistory()); }, "GET", "/v1/sessions/history", "limit=20",
         ""},
        {[](ServerApi* a) { return drop(a->respondSession(QStringLiteral("s-1"), true)); }, "POST",
         "/v1/sessions/s-1/respond", "", R"({"accept":true,"reason":""})"},
        {[](ServerApi* a) {
             return drop(a->respondSession(QStringLiteral("s-1"), false, QStringLiteral("busy")));
         },
         "POST", "/v1/sessions/s-1/respond", "", R"({"accept":false,"reason":"busy"})"},
        {[=](ServerApi* a) { return drop(a->requestSession(QStringLiteral("987654321"), options)); }, "POST",
         "/v1/sessions/request", "",
         R"({"address":"987654321","display_index":0,"options":{"fps":30,"color_depth":32}})"},
        {[](ServerApi* a) { return drop(a->get(ServerApi::sessionPath(QStringLiteral("s-1")))); }, "GET",
         "/v1/sessions/s-1", "", ""},
        {[=](ServerApi* a) {
             return drop(
                 a->sendCandidates(QStringLiteral("s-1"), candidates, observed, QStringLiteral("host")));
         },
         "POST", "/v1/sessions/s-1/candidates", "",
         R"({"role":"host","candidates":[{"address":"10.0.0.2","port":5900,"kind":"lan","priority":100}],)"
         R"("observed":{"address":"203.0.113.7","port":41000}})"},
        {[](ServerApi* a) { return drop(a->netProbe()); }, "GET", "/v1/net/probe", "", ""},
        {[](ServerApi* a) { return drop(a->openRelay(QStringLiteral("s-1"))); }, "POST", "/v1/relay/open", "",
         R"({"session_id":"s-1"})"},
        {[](ServerApi* a) { return drop(a->verifyTicket(QStringLiteral("t-1"))); }, "POST",
         "/v1/sessions/verify", "", R"({"ticket":"t-1"})"},
        {[](ServerApi* a) {
             return drop(a->reportTransport(QStringLiteral("s-1"), QStringLiteral("direct")));
         },
         "POST", "/v1/sessions/s-1/transport", "", R"({"transport":"direct","color_depth":32})"},
        {[=](ServerApi* a) { return drop(a->reportTraffic(QStringLiteral("s-1"), stats)); }, "POST",
         "/v1/sessions/s-1/traffic", "", R"({"frames":3,"bytes_to_viewer":10})"},
        {[=](ServerApi* a) {
             return drop(a->closeSession(QStringLiteral("s-1"), QStringLiteral("viewer left"), stats,
                                         QStringLiteral("closed")));
         },
         "POST", "/v1/sessions/s-1/close", "",
         R"({"reason":"viewer left","status":"closed","stats":{"frames":3,"bytes_to_viewer":10}})"},
    };
    api->setToken(QStringLiteral("tok-1"));
    for (const Case& c : cases) {
        script(c.method, c.path, ScriptAction::json(200, Json{{"ok", true}, {"token", "t"}}));
        runAsync(c.run(api.get()));
        const dev::JournalEntry request = lastRequest();
        EXPECT_EQ(request.method.toStdString(), c.method) << c.path;
        EXPECT_EQ(request.path.toStdString(), c.path);
        EXPECT_EQ(request.query.toStdString(), c.query) << c.path;
        EXPECT_EQ(request.body.toStdString(), c.body) << c.path;
        EXPECT_EQ(request.header("content-type"), "application/json") << c.path;
        EXPECT_EQ(request.header("authorization"), "Bearer tok-1") << c.path;
    }
}

TEST_F(ServerApiTest, HeaderNamesAreLowerCaseAndTheTokenIsReadPerRequest) {
    script("GET", "/v1/config", ScriptAction::json(200, Json{{"ok", true}}));
    runAsync(api->config());
    dev::JournalEntry request = lastRequest();
    EXPECT_FALSE(request.hasHeader("authorization")) << "no token, no header at all";
    bool sawLowerCaseContentType = false;
    for (const auto& [name, value] : request.headers)
        sawLowerCaseContentType |= name == "content-type";
    EXPECT_TRUE(sawLowerCaseContentType);

    api->setToken(QStringLiteral("late"));
    script("GET", "/v1/config", ScriptAction::json(200, Json{{"ok", true}}));
    runAsync(api->config());
    EXPECT_EQ(lastRequest().header("authorization"), "Bearer late");
}

TEST_F(ServerApiTest, AnAuthenticatedCallWithoutATokenMeetsUnauthorized) {
    const ApiException e = failureOf(api->heartbeat(Json::object()));
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.error(), QStringLiteral("unauthorized"));
    EXPECT_FALSE(e.needsEnrollment());
}

TEST_F(ServerApiTest, DecodesAnswersAndTheirFailures) {
    struct Case {
        ScriptAction action;
        int status;
        const char* error; // nullptr: success
        std::string message;
    };
    const std::string reasonFrom = " from " + url("/v1/config");
    const Case cases[] = {
        {ScriptAction::json(200, Json{{"policy", Json::object()}}), 0, nullptr, ""},
        {ScriptAction::json(302, Json{{"moved", true}}), 0, nullptr, ""},
        {ScriptAction::json(200, Json{{"ok", false}, {"error", "policy_denied"}, {"message", "not now"}}),
         200, "policy_denied", "not now"},
        {ScriptAction::json(201, Json{{"ok", false}}), 201, "http_201", "Created"},
        {ScriptAction::json(503, Json::object()), 503, "http_503", "Service Unavailable"},
        {ScriptAction::json(404, Json{{"ok", true}, {"error", "gone"}}), 404, "gone", "Not Found"},
        {ScriptAction::json(409, Json{{"error", 5}, {"message", "taken"}}), 409, "http_409", "taken"},
        {ScriptAction::json(500, Json{{"ok", false}}, "Broker Fell Over"), 500, "http_500",
         "Broker Fell Over"},
        {ScriptAction::answer(200, "[1,2]"), 200, "bad_response", "OK" + reasonFrom},
        {ScriptAction::answer(200, "<html>hello</html>", {}, "text/html"), 200, "bad_response",
         "OK" + reasonFrom},
        {ScriptAction::answer(502, "<html>bad gateway</html>", {}, "text/html"), 502, "bad_response",
         "Bad Gateway" + reasonFrom},
        {ScriptAction::answer(200, ""), 200, "bad_response", "OK" + reasonFrom},
        {ScriptAction::answer(200, "{\"m\":\"\xff\"}"), 200, "bad_response", "OK" + reasonFrom},
    };
    for (const Case& c : cases) {
        script("GET", "/v1/config", c.action);
        if (!c.error) {
            EXPECT_NO_THROW(runAsync(api->config())) << c.action.body.toStdString();
            continue;
        }
        const ApiException e = failureOf(api->config());
        EXPECT_EQ(e.status(), c.status) << c.action.body.toStdString();
        EXPECT_EQ(e.error().toStdString(), c.error) << c.action.body.toStdString();
        EXPECT_EQ(e.detail().toStdString(), c.message) << c.action.body.toStdString();
        const std::string whole = std::to_string(c.status) + " " + c.error + ": " + c.message;
        EXPECT_EQ(e.message().toStdString(), whole);
        EXPECT_EQ(std::string(e.what()), whole);
    }
}

TEST_F(ServerApiTest, ReadsTheBodyInTheCharsetItsTypeNames) {
    struct Case {
        QByteArray contentType;
        QByteArray body;
    };
    const Case cases[] = {
        {"application/json", "{\"name\":\"caf\xc3\xa9\"}"},
        {"application/json; charset=UTF-8", "{\"name\":\"caf\xc3\xa9\"}"},
        {"application/json; charset=\"iso-8859-1\"", "{\"name\":\"caf\xe9\"}"},
        {"text/plain", "{\"name\":\"caf\xe9\"}"},
        {"", "{\"name\":\"caf\xe9\"}"},
    };
    for (const Case& c : cases) {
        script("GET", "/v1/config", ScriptAction::answer(200, c.body, {}, c.contentType));
        EXPECT_EQ(runAsync(api->config()).value("name", ""), "café") << c.contentType.toStdString();
    }
}

TEST_F(ServerApiTest, NoCompleteAnswerInTimeIsUnreachable) {
    struct Case {
        std::function<QCoro::Task<>(ServerApi*)> run;
        const char* method;
        const char* path;
    };
    const Case cases[] = {
        {[](ServerApi* a) { return drop(a->config()); }, "GET", "/v1/config"},
        {[](ServerApi* a) { return drop(a->heartbeat(Json::object())); }, "POST", "/v1/clients/heartbeat"},
    };
    ServerApi quick(target(), kFast);
    for (const Case& c : cases) {
        script(c.method, c.path, ScriptAction::json(200, Json{{"ok", true}}), 2s);
        const SentAnswers sent(broker);
        const ApiException e = failureOf(c.run(&quick));
        EXPECT_FALSE(sent.contains(c.path)) << "the time-out fired before the delayed answer left";
        EXPECT_EQ(e.status(), 0);
        EXPECT_EQ(e.error(), QStringLiteral("unreachable"));
        EXPECT_EQ(e.detail().toStdString(), "no answer from " + targetText() + " before the timeout");
    }
}

// A server that sends the head at once and then one byte of the body every 50 ms, never finishing its
// answer of 100000 bytes.
class TricklingServer : public QTcpServer {
public:
    TricklingServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                socket->write(
                    "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 100000\r\n\r\n{");
                _sending = true;
                auto* timer = new QTimer(socket);
                connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
                timer->start(50);
            }
        });
        listen(QHostAddress::LocalHost);
    }
    // True once an answer has begun; the body never completes.
    bool sending() const { return _sending; }

private:
    bool _sending = false;
};

// An answer that keeps arriving still ends at the time-out: one that only counted silence would wait for
// the whole body and miss runAsync's deadline.
TEST_F(ServerApiTest, TheTimeOutCoversTheWholeExchange) {
    TricklingServer server;
    ServerApi slow(ServerTarget(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), server.serverPort()),
                   kFast);
    const ApiException e = failureOf(slow.config());
    EXPECT_TRUE(server.sending()) << "the call failed while its answer was arriving, not before it began";
    EXPECT_EQ(
        e.detail(),
        QStringLiteral("no answer from custom (127.0.0.1:%1) before the timeout").arg(server.serverPort()));
}

TEST_F(ServerApiTest, TransportFailuresAreUnreachable) {
    // Every attempt, since the HTTP client sends a request again once when a kept connection drops.
    script("GET", "/v1/config", ScriptAction::close(), 0ms, std::nullopt);
    ApiException e = failureOf(api->config());
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(e.error(), QStringLiteral("unreachable"));
    EXPECT_TRUE(e.detail().endsWith(QString::fromStdString(" (" + targetText() + ")"))) << e.what();

    broker.clearScripts();
    const Json whole{{"ok", true}, {"padding", std::string(4000, 'x')}};
    ScriptAction cut = ScriptAction::json(200, whole);
    cut.cutAfter = 10;
    script("GET", "/v1/config", cut, 0ms, std::nullopt);
    e = failureOf(api->config());
    EXPECT_EQ(e.status(), 0) << "a body cut short is no answer";
    EXPECT_EQ(e.error(), QStringLiteral("unreachable"));
    EXPECT_EQ(e.detail().toStdString(), "the connection closed after 10 of " +
                                            std::to_string(whole.dump().size()) + " bytes (" + targetText() +
                                            ")");

    // A port where nobody listens.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    ServerApi refused(ServerTarget(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), port));
    e = failureOf(refused.config());
    EXPECT_EQ(e.error(), QStringLiteral("unreachable"));
    EXPECT_EQ(e.detail(), QStringLiteral("Connection refused (custom (127.0.0.1:%1))").arg(port));
    EXPECT_FALSE(runAsync(refused.reachable()));
}

TEST_F(ServerApiTest, ReachableIsTrueOnlyFor200AndSendsNoHeaders) {
    EXPECT_TRUE(runAsync(api->reachable()));
    const dev::JournalEntry ping = lastRequest();
    EXPECT_EQ(ping.path, QStringLiteral("/v1/ping"));
    EXPECT_FALSE(ping.hasHeader("content-type"));
    EXPECT_FALSE(ping.hasHeader("authorization"));

    api->setToken(QStringLiteral("tok"));
    script("GET", "/v1/ping", ScriptAction::answer(200, "not json at all", {}, "text/plain"));
    EXPECT_TRUE(runAsync(api->reachable())) << "the body is not read";
    EXPECT_FALSE(lastRequest().hasHeader("authorization"));

    script("GET", "/v1/ping", ScriptAction::answer(204, ""));
    EXPECT_FALSE(runAsync(api->reachable()));
    script("GET", "/v1/ping", ScriptAction::json(500, Json{{"ok", true}}));
    EXPECT_FALSE(runAsync(api->reachable()));
    script("GET", "/v1/ping", ScriptAction::json(200, Json{{"ok", true}}), 2s);
    const SentAnswers sent(broker);
    ServerApi quick(target(), kFast);
    EXPECT_FALSE(runAsync(quick.reachable()));
    EXPECT_FALSE(sent.contains("/v1/ping")) << "the ping gave up before the delayed answer left";
}

TEST_F(ServerApiTest, EnrolsResumesRenewsAndForgetsAgainstTheBroker) {
    const QString uuid = QStringLiteral("0b7c3c1e-8d2a-4f55-9a51-2f1d5c7e9a10");
    const Json profile{{"install_uuid", uuid.toStdString()}, {"name", "desk"}};
    const Registration enrolled = runAsync(api->registerClient(profile, QString()));
    EXPECT_EQ(enrolled.address.size(), 9);
    ASSERT_TRUE(enrolled.secret);
    EXPECT_FALSE(enrolled.token.isEmpty());
    EXPECT_EQ(enrolled.expiresAt, startPlus(3600))
        << "the broker's tokens last an hour, from the client's now";

    api->setToken(enrolled.token);
    const Registration resumed = runAsync(api->handshake(uuid, *enrolled.secret, Json::object()));
    EXPECT_TRUE(resumed.policy.contains("heartbeat_interval"));
    api->setToken(resumed.token);
    EXPECT_TRUE(runAsync(api->heartbeat(Json{{"agent_version", "0.1.8"}})).contains("policy"));
    clock.advance(10s);
    const TokenRenewal renewed = runAsync(api->refresh());
    EXPECT_NE(renewed.token, resumed.token);
    EXPECT_EQ(renewed.expiresAt, startPlus(3610));
    api->setToken(renewed.token);
    EXPECT_NO_THROW(runAsync(api->changeAddress(QStringLiteral("246813579"))));
    EXPECT_EQ(broker.client(uuid).value().address, QStringLiteral("246813579"));
    runAsync(api->deauthenticate());
    EXPECT_EQ(failureOf(api->heartbeat(Json::object())).error(), QStringLiteral("unauthorized"));

    const ApiException wrongSecret = failureOf(api->handshake(uuid, QStringLiteral("wrong"), Json::object()));
    EXPECT_EQ(wrongSecret.error(), QStringLiteral("handshake_failed"));
    EXPECT_TRUE(wrongSecret.needsEnrollment());
}

TEST_F(ServerApiTest, ReportsAndUpdatesReachTheBroker) {
    runAsync(api->reportProblem(Json{{"level", "error"}, {"message", "boom"}, {"context", Json::object()}}));
    runAsync(api->uploadLog(QStringLiteral("line\n"), QStringLiteral("boom")));
    ASSERT_EQ(broker.problemReports().size(), 1);
    ASSERT_EQ(broker.logBundles().size(), 1);
    EXPECT_EQ(broker.logBundles().first().json.value("filename", ""), "client.log");

    dev::UpdateOffer offer;
    offer.channel = QStringLiteral("beta");
    offer.version = QStringLiteral("0.2.0");
    offer.filename = QStringLiteral("vesk-0.2.0.deb");
    offer.package = "package bytes";
    broker.setUpdateOffer(offer);
    const Json check =
        runAsync(api->updateCheck(QStringLiteral("x86_64"), QStringLiteral("beta"), QStringLiteral("linux")));
    EXPECT_EQ(check.value("update_available", false), true);
    EXPECT_EQ(check.value("version", ""), "0.2.0");
    runAsync(
        api->updateResult(QStringLiteral("install"), QStringLiteral("started"), QStringLiteral("0.2.0")));
    EXPECT_EQ(broker.updateResults().size(), 1);
}

TEST_F(ServerApiTest, AnAnswerWithoutATokenIsAnApiFailure) {
    script("POST", "/v1/auth/refresh", ScriptAction::json(200, Json{{"ok", true}, {"token", 42}}));
    EXPECT_EQ(failureOf(api->refresh()).error(), QStringLiteral("bad_response"));
}

TEST_F(ServerApiTest, AnAnswerNestedTooDeeplyIsABadResponse) {
    const int depth = 100000;
    const QByteArray deep = QByteArray(depth, '[') + QByteArray(depth, ']');
    script("POST", "/v1/auth/register",
           ScriptAction::answer(200, R"({"ok":true,"token":"t","policy":{"x":)" + deep + "}}"));
    const ApiException e = failureOf(api->registerClient(Json::object(), QString()));
    EXPECT_EQ(e.status(), 200);
    EXPECT_EQ(e.error(), QStringLiteral("bad_response"));
    EXPECT_EQ(e.detail().toStdString(), "OK from " + url("/v1/auth/register"));
}

TEST_F(ServerApiTest, HistoryIsTheSessionsListOrEmpty) {
    script("GET", "/v1/sessions/history",
           ScriptAction::json(200, Json{{"ok", true}, {"sessions", {{{"id", "a"}}}}}));
    EXPECT_EQ(runAsync(api->sessionHistory()).dump(), R"([{"id":"a"}])");
    script("GET", "/v1/sessions/history", ScriptAction::json(200, Json{{"ok", true}, {"sessions", "none"}}));
    EXPECT_EQ(runAsync(api->sessionHistory()).dump(), "[]");
}

TEST_F(ServerApiTest, SessionIdsCannotReachAnotherPath) {
    EXPECT_EQ(ServerApi::sessionPath(QStringLiteral("4f2a-9c"), QStringLiteral("/close")),
              QStringLiteral("/v1/sessions/4f2a-9c/close"));
    EXPECT_EQ(ServerApi::sessionPath(QStringLiteral("../../auth/refresh?x#y"), QStringLiteral("/close")),
              QStringLiteral("/v1/sessions/..%2F..%2Fauth%2Frefresh%3Fx%23y/close"));
}

// The heartbeat's answer is held back far longer than the test runs, so the pending list's answer
// overtakes it whatever the machine's speed.
TEST_F(ServerApiTest, CallsInFlightOverlap) {
    script("POST", "/v1/clients/heartbeat", ScriptAction::json(200, Json{{"ok", true}}), 1h);
    script("GET", "/v1/sessions/pending",
           ScriptAction::json(200, Json{{"ok", true}, {"as_host", Json::array()}}));
    bool beaten = false;
    auto beat = [](ServerApi* a, bool* done) -> QCoro::Task<> {
        co_await a->heartbeat(Json::object());
        *done = true;
    };
    QCoro::Task<> heartbeat = beat(api.get(), &beaten);
    EXPECT_NO_THROW(runAsync(api->pendingSessions()));
    EXPECT_FALSE(beaten) << "the later call ended while the earlier one was still in flight";
    api.reset();
    EXPECT_EQ(failureOf(std::move(heartbeat)).error(), QStringLiteral("unreachable"));
}

TEST_F(ServerApiTest, AClosedOrDestroyedClientFailsItsCallsAsUnreachable) {
    script("GET", "/v1/config", ScriptAction::json(200, Json{{"ok", true}}), 300ms);
    auto inFlight = api->config();
    api.reset();
    const ApiException gone = failureOf(std::move(inFlight));
    EXPECT_EQ(gone.error(), QStringLiteral("unreachable"));

    ServerApi closed(target());
    auto heldUp = closed.config();
    closed.close();
    EXPECT_EQ(failureOf(std::move(heldUp)).detail(),
              QStringLiteral("the client was closed (") + closed.target().toString() + u')');
    EXPECT_EQ(failureOf(closed.config()).error(), QStringLiteral("unreachable"));
    EXPECT_FALSE(runAsync(closed.reachable()));
}

TEST(ServerTargetText, NamesHostAndPort) {
    const ServerTarget target(QStringLiteral("development"), QStringLiteral("10.1.2.3"), 5199);
    EXPECT_EQ(target.toString(), QStringLiteral("development (10.1.2.3:5199)"));
    EXPECT_EQ(target.uri(QStringLiteral("/v1/sessions/history?limit=20")).toString(),
              QStringLiteral("http://10.1.2.3:5199/v1/sessions/history?limit=20"));
    EXPECT_EQ(ServerTarget(QStringLiteral("custom"), QStringLiteral("::1"), 80)
                  .uri(QStringLiteral("/v1/ping"))
                  .toString(),
              QStringLiteral("http://[::1]:80/v1/ping"));
}

TEST(ServerApiTimeouts, BoundPostGetAndPing) {
    const ApiTimeouts defaults;
    EXPECT_EQ(defaults.post, 12s);
    EXPECT_EQ(defaults.get, 8s);
    EXPECT_EQ(defaults.ping, 5s);
}

TEST(ApiExceptionKinds, FourCodesAskForANewEnrolment) {
    for (const char* code :
         {"handshake_failed", "enrollment_required", "re_registration_denied", "client_removed"}) {
        EXPECT_TRUE(ApiException(403, QString::fromLatin1(code), QStringLiteral("m")).needsEnrollment())
            << code;
    }
    for (const char* code : {"unauthorized", "unreachable", "bad_response", "http_403"}) {
        EXPECT_FALSE(ApiException(403, QString::fromLatin1(code), QStringLiteral("m")).needsEnrollment())
            << code;
    }
}

TEST(RegistrationPayload, TakesAddressSecretTokenExpiryAndPolicy) {
    const ManualClock clock;
    Registration r = Registration::fromPayload(Json{{"address", "123456789"},
                                                    {"secret", "s"},
                                                    {"token", "t"},
                                                    {"expires_in", 120.9},
                                                    {"policy", {{"heartbeat_interval", 20}}},
                                                    {"client", {{"address", "999999999"}}},
                                                    {"pending", 2}},
                                               clock);
    EXPECT_EQ(r.address, QStringLiteral("123456789"));
    EXPECT_EQ(r.secret, QStringLiteral("s"));
    EXPECT_EQ(r.token, QStringLiteral("t"));
    EXPECT_EQ(r.policy.dump(), R"({"heartbeat_interval":20})");
    EXPECT_EQ(r.expiresAt, startPlus(120)) << "the fraction is dropped";

    r = Registration::fromPayload(Json{{"token", "t"}, {"client", {{"address", "555666777"}}}}, clock);
    EXPECT_EQ(r.address, QStringLiteral("555666777"));
    EXPECT_FALSE(r.secret);
    EXPECT_EQ(r.policy.dump(), "{}");
    EXPECT_EQ(r.expiresAt, startPlus(3600)) << "an hour when the answer names no lifetime";

    EXPECT_EQ(Registration::fromPayload(Json{{"token", "t"}}).address, QString());
    EXPECT_THROW(Registration::fromPayload(Json{{"address", "123456789"}}), ApiException);
}

TEST(RegistrationPayload, ALifetimeIsHeldToWhatATimeCanCount) {
    const struct {
        Json answer;
        qint64 seconds;
    } cases[] = {{Json{{"expires_in", 120.9}}, 120},
                 {Json{{"expires_in", "120"}}, 3600},
                 {Json::object(), 3600},
                 {Json{{"expires_in", 1e300}}, 1'000'000'000'000'000},
                 {Json{{"expires_in", std::numeric_limits<qint64>::min()}}, -1'000'000'000'000'000}};
    for (const auto& c : cases)
        EXPECT_EQ(lifetimeSeconds(c.answer), c.seconds) << c.answer.dump();
}

} // namespace
} // namespace vesk

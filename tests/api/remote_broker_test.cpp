// The API client under wine, against the development broker that the test command starts from the Linux
// build and names in VESK_DEV_BROKER_URL (the broker needs Qt HttpServer, which the Windows Qt lacks).
// The scripted cases run on Linux, against a broker in the test's own process; these show that the
// Windows network stack carries the same exchanges. Each test enrols a machine of its own, so that runs
// against one broker do not meet.
#include "api/registration.h"
#include "api/server_api.h"
#include "api_failure.h"
#include "support/async_test.h"

#include <QTcpServer>
#include <QUrl>
#include <QUuid>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;
using test::runAsync;

class RemoteBroker : public ::testing::Test {
protected:
    void SetUp() override {
        const QUrl url(qEnvironmentVariable("VESK_DEV_BROKER_URL"));
        if (!url.isValid() || url.host().isEmpty() || url.port() <= 0)
            GTEST_SKIP() << "VESK_DEV_BROKER_URL names no broker (scripts/test starts one from the Linux "
                            "build and sets it, as http://127.0.0.1:<port>)";
        api = std::make_unique<ServerApi>(ServerTarget(QStringLiteral("custom"), url.host(), url.port()));
    }

    std::unique_ptr<ServerApi> api;
};

TEST_F(RemoteBroker, AnswersPingAndConfiguration) {
    EXPECT_TRUE(runAsync(api->reachable()));
    EXPECT_TRUE(runAsync(api->config()).is_object());
}

TEST_F(RemoteBroker, EnrolsResumesAndForgets) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Json profile{{"install_uuid", uuid.toStdString()}, {"name", "wine desk"}};
    const Registration enrolled = runAsync(api->registerClient(profile, QString()));
    EXPECT_EQ(enrolled.address.size(), 9);
    ASSERT_TRUE(enrolled.secret);

    api->setToken(enrolled.token);
    const Registration resumed = runAsync(api->handshake(uuid, *enrolled.secret, Json::object()));
    api->setToken(resumed.token);
    EXPECT_TRUE(runAsync(api->heartbeat(Json{{"agent_version", "0.1.8"}})).contains("policy"));
    runAsync(api->deauthenticate());

    const ApiException refused = failureOf(api->heartbeat(Json::object()));
    EXPECT_EQ(refused.status(), 401);
    EXPECT_EQ(refused.error(), QStringLiteral("unauthorized"));
}

TEST(ScriptedBroker, RunsOnLinux) {
    GTEST_SKIP() << "the scripted API cases start a development broker inside the test program, which "
                    "needs Qt HttpServer: they run in the Linux build";
}

TEST(WindowsNetwork, APortWithNobodyListeningIsUnreachable) {
    test::ensureApp();
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int port = probe.serverPort();
    probe.close();
    ServerApi nobody(ServerTarget(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), port));
    EXPECT_FALSE(runAsync(nobody.reachable()));
    const ApiException e = failureOf(nobody.config());
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(e.error(), QStringLiteral("unreachable"));
}

} // namespace
} // namespace vesk

// Requests no client sends: the broker refuses them and goes on serving.
#include "http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

namespace vesk::dev::test {
namespace {

using BadRequestTest = BrokerTest;

TEST_F(BadRequestTest, DeeplyNestedBodiesAreRefused) {
    const Json reg = enrol(QStringLiteral("0b7c6f43-2b39-4a38-9d3e-3f4d2a1c9e11"));
    const QByteArray token = "Bearer " + QByteArray::fromStdString(reg["token"]);
    const int depth = 100000;
    const QByteArray deep = QByteArray(depth, '[') + QByteArray(depth, ']');
    struct Case {
        const char* path;
        QByteArray body;
    } cases[] = {
        {"/v1/errors/report", R"({"level":"error","message":"m","context":)" + deep + "}"},
        {"/v1/clients/heartbeat", R"({"agent_version":"0.1.8","hardware":{"x":)" + deep + "}}"},
        {"/_dev/policy", R"({"set":{"x":)" + deep + "}}"},
    };
    for (const Case& c : cases) {
        const HttpResult r =
            http.post(c.path, c.body, {{"content-type", "application/json"}, {"authorization", token}});
        EXPECT_EQ(r.status, 400) << c.path;
        EXPECT_EQ(r.json()["error"], "bad_request") << c.path;
    }
    EXPECT_EQ(http.get("/v1/ping").status, 200);
    EXPECT_TRUE(broker.problemReports().isEmpty());

    const QByteArray usual = R"({"level":"error","message":"m","context":{"hardware":{"seat":{"a":[[1]]}}}})";
    EXPECT_EQ(http.post("/v1/errors/report", usual, {{"content-type", "application/json"}}).status, 200);
}

TEST_F(BadRequestTest, TokenLifetimesOutsideTenYearsAreRefused) {
    const Headers json = {{"content-type", "application/json"}};
    for (const char* body : {R"({"lifetime": 1000000000000000000})", R"({"lifetime": -1000000000000000000})",
                             R"({"lifetime": 315360001})", R"({"lifetime": -1})"}) {
        const HttpResult r = http.post("/_dev/tokens", body, json);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json()["error"], "bad_request") << body;
    }
    EXPECT_EQ(enrol(QStringLiteral("0b7c6f43-2b39-4a38-9d3e-3f4d2a1c9e11"))["expires_in"], 3600);
    EXPECT_EQ(http.post("/_dev/tokens", R"({"lifetime": 315360000})", json).status, 200);
    EXPECT_EQ(enrol(QStringLiteral("0b7c6f43-2b39-4a38-9d3e-3f4d2a1c9e11"))["expires_in"], 315360000);
}

// A request that announces 512 MB and keeps sending: the broker gives up on it long before the end
// instead of holding it all.
TEST_F(BadRequestTest, AnOversizedRequestEndsItsConnection) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, broker.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("POST /v1/errors/report HTTP/1.1\r\nhost: x\r\ncontent-length: 536870912\r\n\r\n");
    const QByteArray chunk(1 << 20, ' ');
    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QAbstractSocket::ConnectedState && sent < 512 * chunk.size() &&
           clock.elapsed() < 20000) {
        if (socket.bytesToWrite() < 4 * chunk.size()) sent += socket.write(chunk);
        QCoreApplication::processEvents();
        socket.waitForBytesWritten(10);
    }
    EXPECT_NE(socket.state(), QAbstractSocket::ConnectedState) << sent << " bytes taken";
    EXPECT_LT(sent, 128 * chunk.size());
    EXPECT_TRUE(broker.journal().isEmpty());
    EXPECT_EQ(http.get("/v1/ping").status, 200);
}

} // namespace
} // namespace vesk::dev::test

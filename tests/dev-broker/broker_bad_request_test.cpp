// Requests no client sends: the broker refuses them and goes on serving.
#include "http_client.h"
#include "session_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

namespace vesk::dev::test {
namespace {

using BadRequestTest = BrokerTest;

// Each of the three endpoints that read a JSON body gets one nested 100000 levels deep and must
// answer 400 with error "bad_request". Afterwards the broker must still answer a ping, must have
// kept no problem report, and must still take a report nested only a few levels.
TEST_F(BadRequestTest, DeeplyNestedBodiesAreRefused) {
    const Json reg = enrol(QStringLiteral("0b7c6f43-2b39-4a38-9d3e-3f4d2a1c9e11"));
    // One enrolment token authorises every case, since the heartbeat and policy posts carry it
    // too.
    const QByteArray token = "Bearer " + QByteArray::fromStdString(reg["token"]);
    const int depth = 100000;
    // 100000 opening brackets and then 100000 closing ones are balanced JSON, so the depth alone
    // sets these bodies apart from the usual one at the end.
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
        // Streaming c.path names the endpoint whose answer failed.
        EXPECT_EQ(r.status, 400) << c.path;
        EXPECT_EQ(r.json()["error"], "bad_request") << c.path;
    }
    EXPECT_EQ(http.get("/v1/ping").status, 200);
    // Empty problem reports show that no refused error report was stored.
    EXPECT_TRUE(broker.problemReports().isEmpty());

    // This report's context is five containers deep (hardware, seat, a, and two arrays). It is
    // posted without the authorization header and still expects 200.
    const QByteArray usual = R"({"level":"error","message":"m","context":{"hardware":{"seat":{"a":[[1]]}}}})";
    EXPECT_EQ(http.post("/v1/errors/report", usual, {{"content-type", "application/json"}}).status, 200);
}

// Lifetimes of more than ten years (315360000 s, that is 3650 × 86400) and negative ones must each
// get a 400. The bound itself is then accepted and used for the next token.
TEST_F(BadRequestTest, TokenLifetimesOutsideTenYearsAreRefused) {
    const Headers json = {{"content-type", "application/json"}};
    for (const char* body : {R"({"lifetime": 1000000000000000000})", R"({"lifetime": -1000000000000000000})",
                             R"({"lifetime": 315360001})", R"({"lifetime": -1})"}) {
        const HttpResult r = http.post("/_dev/tokens", body, json);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json()["error"], "bad_request") << body;
    }
    // The next enrolment still gets 3600 seconds, so none of the refused posts changed the
    // lifetime.
    EXPECT_EQ(enrol(QStringLiteral("0b7c6f43-2b39-4a38-9d3e-3f4d2a1c9e11"))["expires_in"], 3600);
    // 315360000 is accepted where 315360001 above was refused, so the bound is inclusive.
    EXPECT_EQ(http.post("/_dev/tokens", R"({"lifetime": 315360000})", json).status, 200);
    EXPECT_EQ(enrol(QStringLiteral("0b7c6f43-2b39-4a38-9d3e-3f4d2a1c9e11"))["expires_in"], 315360000);
}

// A request that announces 512 MB and keeps sending: the broker gives up on it long before the end
// instead of holding it all.
TEST_F(BadRequestTest, AnOversizedRequestEndsItsConnection) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, broker.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Only the head goes out here: 536870912 is 512 × (1 << 20), so the 512 one-MiB chunks below
    // would fill the announced body exactly.
    socket.write("POST /v1/errors/report HTTP/1.1\r\nhost: x\r\ncontent-length: 536870912\r\n\r\n");
    const QByteArray chunk(1 << 20, ' ');
    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    // The loop ends when the broker drops the connection, once 512 chunks were handed over, or
    // after 20 seconds.
    while (socket.state() == QAbstractSocket::ConnectedState && sent < 512 * chunk.size() &&
           clock.elapsed() < 20000) {
        // A new chunk is written only while fewer than 4 MiB wait in the socket's buffer, so this
        // side's memory stays small and sent grows only as bytes drain.
        if (socket.bytesToWrite() < 4 * chunk.size()) sent += socket.write(chunk);
        // processEvents lets the socket see the broker's close, and the 10 ms wait pushes queued
        // bytes out without stalling the loop.
        QCoreApplication::processEvents();
        socket.waitForBytesWritten(10);
    }
    EXPECT_NE(socket.state(), QAbstractSocket::ConnectedState) << sent << " bytes taken";
    // Under 128 MiB handed over means the broker cut the request off within a quarter of what it
    // announced.
    EXPECT_LT(sent, 128 * chunk.size());
    EXPECT_TRUE(broker.journal().isEmpty());
    EXPECT_EQ(http.get("/v1/ping").status, 200);
}

// What one connection gets back for the bytes sent on it: the answers' status codes, in order, and
// whether the broker then ended the connection (found by one more ping, which only an open one answers).
struct RawExchange {
    // One code for each "HTTP/1.1 " found in the reply bytes. When the connection stayed open, the
    // probing ping's answer is dropped.
    QList<int> statuses;
    // True only when exactly the expected number of answers came and the socket was then
    // unconnected, so the ping got no answer.
    bool closed = false;
};

// piece sets the write size, and answers is how many replies the caller expects before the probe.
// For the "no version" case, the 400 closes the connection, no ping is sent, two codes came, and
// closed is true. For "pipelined", the ping's 200 makes four codes, closed stays false, and the
// fourth is removed.
RawExchange exchange(quint16 port, const QByteArray& bytes, qsizetype piece, qsizetype answers) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(socket.waitForConnected(5000));
    // Sent in pieces that arrive one by one, so that every split of a request is met somewhere.
    for (qsizetype at = 0; at < bytes.size() && socket.state() == QAbstractSocket::ConnectedState;
         at += piece) {
        socket.write(bytes.mid(at, piece));
        socket.waitForBytesWritten(1000);
        // The 1 ms pause happens only when the bytes are actually split, so a whole send is not
        // slowed.
        if (piece < bytes.size()) spinFor(1);
    }
    QByteArray received;
    const auto count = [&] { return received.count("HTTP/1.1 "); };
    const auto gone = [&] { return socket.state() == QAbstractSocket::UnconnectedState; };
    // The comma expression appends whatever arrived on each spin before testing for enough answers
    // or a close.
    spinUntil([&] { return (received += socket.readAll(), count() >= answers || gone()); }, 5000);
    // The ping goes only to a connection still open. A reply to it shows the broker meant to keep
    // the connection.
    if (!gone()) socket.write("GET /v1/ping HTTP/1.1\r\n\r\n");
    spinUntil([&] { return (received += socket.readAll(), count() > answers || gone()); }, 5000);
    RawExchange out;
    // at + 9 skips the nine characters of "HTTP/1.1 " to reach the three-digit status code.
    for (qsizetype at = received.indexOf("HTTP/1.1 "); at >= 0; at = received.indexOf("HTTP/1.1 ", at + 1))
        out.statuses.append(received.mid(at + 9, 3).toInt());
    out.closed = out.statuses.size() == answers && gone();
    // If the ping was answered, its status is removed so that the list compares with the case's
    // expected codes.
    if (!out.closed && out.statuses.size() > answers) out.statuses.removeLast();
    return out;
}

// Requests as a client may frame them, and framings no client sends: each is answered or refused in the
// order it came, and a refused one ends its connection, since what follows it cannot be read.
TEST_F(BadRequestTest, RequestsAreFramedAsTheyCame) {
    const QByteArray ping = "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray report = R"({"level":"error","message":"m"})";
    const QByteArray post =
        "POST /v1/errors/report HTTP/1.1\r\ncontent-type: application/json\r\ncontent-length: " +
        QByteArray::number(report.size()) + "\r\n\r\n" + report;
    struct Case {
        const char* name;
        QByteArray sent;
        // The expected codes in the order the answers came, one per request the broker reads
        // before any refusal.
        QList<int> statuses;
        // Whether the broker is expected to end the connection after those answers.
        bool closed;
    } cases[] = {
        {"pipelined", ping + post + ping, {200, 200, 200}, false},
        {"bare line feeds after an empty line", "\r\nGET /v1/ping HTTP/1.1\nHost: x\n\n", {200}, false},
        {"HTTP/1.0", "GET /v1/ping HTTP/1.0\r\n\r\n" + ping, {200}, true},
        {"HTTP/1.0 kept alive", "GET /v1/ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {200}, false},
        {"connection: close", "GET /v1/ping HTTP/1.1\r\nConnection: close\r\n\r\n" + ping, {200}, true},
        {"no version", ping + "GET /v1/ping\r\n\r\n" + ping, {200, 400}, true},
        {"not a path", "GET v1/ping HTTP/1.1\r\n\r\n", {400}, true},
        {"folded header", "GET /v1/ping HTTP/1.1\r\nHost: x\r\n y\r\n\r\n", {400}, true},
        {"header without colon", "GET /v1/ping HTTP/1.1\r\nHost x\r\n\r\n", {400}, true},
        {"two lengths",
         "POST /v1/ping HTTP/1.1\r\ncontent-length: 1\r\ncontent-length: 2\r\n\r\nab",
         {400},
         true},
        {"signed length", "POST /v1/ping HTTP/1.1\r\ncontent-length: -1\r\n\r\n", {400}, true},
        {"chunked",
         "POST /v1/errors/report HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n1\r\n{\r\n",
         {501},
         true},
        {"HTTP/2.0", "GET /v1/ping HTTP/2.0\r\n\r\n", {505}, true},
        {"head past 64 KB",
         "GET /v1/ping HTTP/1.1\r\nx: " + QByteArray(70000, 'a') + "\r\n\r\n",
         {431},
         true},
    };
    for (const Case& c : cases) {
        // Each case is sent whole and then five bytes at a time, so that every split point of its
        // framing gets tested.
        for (const qsizetype piece : {c.sent.size(), qsizetype(5)}) {
            // The 70000-byte head would take 14000 pieces with a pause after each, so only cases
            // up to 1000 bytes are split.
            if (piece == 5 && c.sent.size() > 1000) continue;
            const RawExchange got = exchange(broker.port(), c.sent, piece, c.statuses.size());
            EXPECT_EQ(got.statuses, c.statuses) << c.name << ", in pieces of " << piece;
            EXPECT_EQ(got.closed, c.closed) << c.name << ", in pieces of " << piece;
        }
    }
    // Two reports: the pipelined case's post, sent once whole and once in pieces. The chunked post
    // was refused with 501 and stored nothing.
    EXPECT_EQ(broker.problemReports().size(), 2);
    EXPECT_EQ(http.get("/v1/ping").status, 200);
}

} // namespace
} // namespace vesk::dev::test

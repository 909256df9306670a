#include "session_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace vesk::dev::test {

void SessionTest::SetUp() {
    BrokerTest::SetUp();
    host = machine(1);
    viewer = machine(2);
}

Machine SessionTest::machine(int n) {
    const QString uuid = QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    const Json answer = enrol(uuid);
    return {uuid, QString::fromStdString(answer.value("address", std::string())),
            QString::fromStdString(answer.value("token", std::string()))};
}

HttpResult SessionTest::get(const Machine& m, const QString& path) {
    return http.get(path,
                    {{"content-type", "application/json"}, {"authorization", "Bearer " + m.token.toUtf8()}});
}

QString SessionTest::request() {
    const HttpResult r =
        post(viewer, "/v1/sessions/request",
             {{"address", host.address.toStdString()}, {"display_index", 0}, {"options", Json::object()}});
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    return QString::fromStdString(r.json()["session"].value("id", std::string()));
}

Json SessionTest::candidatesOf(const Machine& m, const QString& id, const QString& role, const Json& list) {
    const HttpResult r = post(m, u"/v1/sessions/" + id + u"/candidates",
                              {{"role", role.toStdString()}, {"candidates", list}, {"observed", ""}});
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    return r.json();
}

QString SessionTest::accepted() {
    const QString id = request();
    EXPECT_EQ(post(host, u"/v1/sessions/" + id + u"/respond", {{"accept", true}, {"reason", ""}}).status,
              200);
    candidatesOf(host, id, "host", Json::array({lan("127.0.0.1", 5900)}));
    return id;
}

Json lan(const QString& address, int port) {
    return {{"address", address.toStdString()}, {"port", port}, {"kind", "lan"}, {"priority", 10}};
}

Json publicTcp(const QString& address, int port) {
    return {{"address", address.toStdString()}, {"port", port}, {"kind", "public-tcp"}, {"priority", 40}};
}

bool spinUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    QTimer tick; // wakes the blocking wait below now and then, so the deadline is seen
    tick.start(5);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

bool RelayPeer::connectTo(quint16 port) {
    socket.connectToHost(QHostAddress::LocalHost, port);
    return spinUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
}

void RelayPeer::send(const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
}

std::optional<QByteArray> RelayPeer::readLine(int ms) {
    spinUntil([this] { return socket.canReadLine() || socket.state() == QAbstractSocket::UnconnectedState; },
              ms);
    if (!socket.canReadLine()) return std::nullopt;
    QByteArray line = socket.readLine();
    line.chop(line.endsWith("\r\n") ? 2 : 1);
    return line;
}

QByteArray RelayPeer::readBytes(qint64 n, int ms) {
    spinUntil(
        [&] { return socket.bytesAvailable() >= n || socket.state() == QAbstractSocket::UnconnectedState; },
        ms);
    return socket.read(n);
}

bool RelayPeer::waitClosed(int ms) {
    return spinUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
}

} // namespace vesk::dev::test

/*
 * Builds the stage the session tests run on. BrokerStage starts the development broker on
 * loopback, sets its relay timings and adds two fake clients, each with its own ServerApi holding
 * that client's token. The make helpers build viewer and host sessions whose say and stats
 * callbacks feed the fixture's lists and counters, and the request helpers walk a session through
 * the broker up to acceptance. RawPeer and RobotHost are plain TCP peers, and every wait in them
 * polls with runUntil.
 */
#include "session_fixture.h"

#include "async/spawn.h"

#include <QCoreApplication>
#include <QTimer>

namespace vesk::test {

// Fields left unset keep SessionIntervals' defaults; only the waits a road may sit out are cut to
// seconds, with a 20 ms poll and a 100 ms beat.
SessionIntervals quickIntervals() {
    SessionIntervals i;
    i.directWindow = 3s;
    i.firstLine = 2s;
    i.greeting = 2s;
    i.viewerRelayLine = 3s;
    i.hostRelayLine = 3s;
    i.viewerConnect = 2s;
    i.hostRelayConnect = 2s;
    i.answerWait = 5s;
    i.poll = 20ms;
    i.beat = 100ms;
    return i;
}

// Background keeps its result in a std::optional<T> filled from co_await, which a void task cannot
// supply, so a void task is wrapped to give true once it finishes or to pass on its exception.
QCoro::Task<bool> completed(QCoro::Task<> task) {
    co_await task;
    co_return true;
}

// An ending without a failure gives an empty text, so it can be streamed into an assertion message
// either way.
QString Ending::failureText() const {
    return failure ? errorText(failure) : QString();
}

BrokerStage::BrokerStage() {
    // ensureApp runs first, ahead of the broker's listen and the ServerApi objects built below.
    ensureApp();
    // A failed listen is recorded, but construction goes on and the later calls run against a
    // broker that is not listening.
    EXPECT_TRUE(broker.listen()) << broker.errorString().toStdString();
    broker.setRelayTimings({.firstLine = 2s, .waitEvery = 100ms, .pairWait = 5s, .drain = 1s});
    host = broker.addFakeClient(QStringLiteral("desk"));
    viewer = broker.addFakeClient(QStringLiteral("laptop"));
    // Both clients reach the same loopback broker on the port it just bound, and differ only in
    // the token each one sets.
    const ServerTarget target(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), broker.port());
    const ApiTimeouts timeouts{3s, 3s, 1s};
    hostApi = std::make_unique<ServerApi>(target, timeouts);
    hostApi->setToken(host.token);
    viewerApi = std::make_unique<ServerApi>(target, timeouts);
    viewerApi->setToken(viewer.token);
}

BrokerStage::~BrokerStage() = default;

// Every say text is appended to viewerSaid, and each stats callback adds one to viewerStats.
std::unique_ptr<ViewerSession> BrokerStage::makeViewer(SessionIntervals intervals, const Clock& clock) {
    return std::make_unique<ViewerSession>(
        host.address, *viewerApi, 5900, [this](const QString& text) { viewerSaid << text; },
        [this](const SessionStats&) { ++viewerStats; }, Json{{"fps", 45}}, QStringList{"127.0.0.1"},
        intervals, clock);
}

// The setup keeps the clock by address, so the Clock passed in must outlive the session that is
// returned.
std::unique_ptr<HostSession> BrokerStage::makeHost(VeskBridge& bridge, const QString& id,
                                                   SessionIntervals intervals, int port, bool inputAllowed,
                                                   const Clock& clock) {
    return std::make_unique<HostSession>(
        *hostApi, bridge,
        HostSessionSetup{.desktopName = QStringLiteral("desk screen"),
                         .fps = 60,
                         .port = port,
                         .say = [this](const QString& text) { hostSaid << text; },
                         .onStats = [this](const SessionStats&) { ++hostStats; },
                         .privateIps = QStringList{"127.0.0.1"},
                         .sessionId = id,
                         .inputAllowed = inputAllowed,
                         .intervals = intervals,
                         .clock = &clock});
}

// The session id is read from the broker's answer to the viewer's request, found at session.id.
QString BrokerStage::requestFromViewer() {
    const Json answer = broker.requestSession(viewer.address, host.address);
    return QString::fromStdString(answer["session"]["id"].get<std::string>());
}

// Polls the broker until a pending session for this host appears; if several match, the last one
// listed wins. When none appears, the test is failed and no answer is sent.
QString BrokerStage::acceptPending() {
    QString id;
    runUntil([&] {
        for (const dev::SessionInfo& s : broker.sessions())
            if (s.status == u"pending" && s.host.address == host.address) id = s.id;
        return !id.isEmpty();
    });
    EXPECT_FALSE(id.isEmpty()) << "no request reached the host";
    if (!id.isEmpty()) runAsync(hostApi->respondSession(id, true));
    return id;
}

// Unlike acceptPending, the broker accepts the session and reports the candidates itself in the
// host's name, so hostApi is never used.
QString BrokerStage::acceptedSession(const Json& hostCandidates) {
    const QString id = requestFromViewer();
    broker.respondAsHost(id, true);
    broker.reportCandidatesAs(id, QStringLiteral("host"), hostCandidates);
    return id;
}

// Takes the first close report whose role matches; a default Json, which is null, comes back when
// none matches.
Json BrokerStage::closeReport(const QString& id, const char* role) {
    for (const dev::SessionReport& r : sessionInfo(id).closeReports)
        if (r.role == QLatin1String(role)) return r.json;
    return Json();
}

// True once the socket reaches the connected state within runUntil's default deadline.
bool RawPeer::connectTo(quint16 port) {
    socket->connectToHost(QHostAddress::LocalHost, port);
    return runUntil([this] { return socket->state() == QAbstractSocket::ConnectedState; });
}

// A connection that ends still hands back a whole line already buffered. The loop strips every
// trailing CR and LF, so "OK\r\n" becomes "OK".
std::optional<QByteArray> RawPeer::readLine(std::chrono::milliseconds deadline) {
    runUntil([this] { return socket->canReadLine() || socket->state() != QAbstractSocket::ConnectedState; },
             deadline);
    if (!socket->canReadLine()) return std::nullopt;
    QByteArray line = socket->readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool RawPeer::waitClosed(std::chrono::milliseconds deadline) {
    return runUntil([this] { return socket->state() == QAbstractSocket::UnconnectedState; }, deadline);
}

// Listens on any free loopback port.
RobotHost::RobotHost(std::optional<QByteArray> answer) : _answer(std::move(answer)) {
    _server.listen(QHostAddress::LocalHost);
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
        while (QTcpSocket* next = _server.nextPendingConnection()) {
            // Qt makes each pending socket a child of the server, so dropping the parent leaves
            // the unique_ptr in _sockets as its only owner.
            next->setParent(nullptr);
            ++_visitors;
            QTcpSocket* socket = next;
            _sockets.emplace_back(next);
            // Every complete line, not just the first, is trimmed and stored, then answered with
            // the answer plus CR LF and then raw, each sent only when set.
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
                while (socket->canReadLine()) {
                    _lines << socket->readLine().trimmed();
                    if (_answer) socket->write(*_answer + "\r\n");
                    if (!raw.isEmpty()) socket->write(raw);
                }
            });
        }
    });
}

} // namespace vesk::test

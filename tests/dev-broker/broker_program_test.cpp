// The vesk-dev-broker program: it says where it listens, relay included, and stops cleanly on SIGTERM.
#include "session_fixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <csignal>

namespace vesk::dev::test {
namespace {

// Only a hang should run this out: a loaded machine can take seconds to start a program.
constexpr int kProgramDeadlineMs = 60000;

// The program is started with both ports at 0 and must print one line naming its HTTP address and
// one naming its relay port. Both must serve on those ports. After SIGTERM it must exit normally
// with code 0, its log ending in a "stopped" line.
TEST(BrokerProgram, ServesUntilSigterm) {
    QProcess program;
    program.start(
        QStringLiteral(VESK_DEV_BROKER_PROGRAM),
        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--relay-port"), QStringLiteral("0")});
    ASSERT_TRUE(program.waitForStarted(kProgramDeadlineMs));
    // The test waits until two whole lines are buffered, so that neither readLine below returns a
    // partial line.
    ASSERT_TRUE(spinUntil([&] { return program.canReadLine() && program.peek(4096).count('\n') >= 2; },
                          kProgramDeadlineMs));
    const QString line = QString::fromUtf8(program.readLine()).trimmed();
    const auto match =
        QRegularExpression(QStringLiteral("^vesk-dev-broker listening on (http://127\\.0\\.0\\.1:(\\d+))$"))
            .match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const QString relayLine = QString::fromUtf8(program.readLine()).trimmed();
    const auto relay = QRegularExpression(QStringLiteral("^vesk-dev-broker relay on 127\\.0\\.0\\.1:(\\d+)$"))
                           .match(relayLine);
    ASSERT_TRUE(relay.hasMatch()) << relayLine.toStdString();

    HttpClient http;
    http.setBase(match.captured(1));
    EXPECT_EQ(http.get("/v1/ping").status, 200);
    // The relay port given in the config must match the one printed on the second line.
    EXPECT_EQ(http.get("/v1/config").json()["server"]["relay_port"], relay.captured(1).toInt());

    RelayPeer peer;
    ASSERT_TRUE(peer.connectTo(quint16(relay.captured(1).toUInt())));
    peer.sendLine("HELLO");
    // A bad greeting being rejected shows the relay is listening on the printed port.
    EXPECT_EQ(peer.readLine().value_or(""), "VESK-RELAY-REJECT bad greeting");

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(kProgramDeadlineMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QByteArray rest = program.readAll();
    // The log must include the ping served above, and its last line must be the stopped notice.
    EXPECT_TRUE(rest.contains("GET /v1/ping -> 200")) << rest.toStdString();
    EXPECT_TRUE(rest.endsWith("vesk-dev-broker stopped\n")) << rest.toStdString();
}

// 70000 is above the largest TCP port, 65535, so the program must exit with code 2.
TEST(BrokerProgram, RefusesABadPort) {
    QProcess program;
    program.start(QStringLiteral(VESK_DEV_BROKER_PROGRAM),
                  {QStringLiteral("--port"), QStringLiteral("70000")});
    ASSERT_TRUE(program.waitForFinished(kProgramDeadlineMs));
    EXPECT_EQ(program.exitCode(), 2);
}

} // namespace
} // namespace vesk::dev::test

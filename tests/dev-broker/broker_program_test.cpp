// The vesk-dev-broker program: it says where it listens and stops cleanly on SIGTERM.
#include "http_client.h"

#include <QProcess>
#include <QRegularExpression>
#include <csignal>

namespace vesk::dev::test {
namespace {

TEST(BrokerProgram, ServesUntilSigterm) {
    QProcess program;
    program.start(QStringLiteral(VESK_DEV_BROKER_PROGRAM), {QStringLiteral("--port"), QStringLiteral("0")});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(program.waitForReadyRead(5000));
    const QString line = QString::fromUtf8(program.readLine()).trimmed();
    const auto match =
        QRegularExpression(QStringLiteral("^vesk-dev-broker listening on (http://127\\.0\\.0\\.1:\\d+)$"))
            .match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();

    HttpClient http;
    http.setBase(match.captured(1));
    EXPECT_EQ(http.get("/v1/ping").status, 200);

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QByteArray rest = program.readAll();
    EXPECT_TRUE(rest.contains("GET /v1/ping -> 200")) << rest.toStdString();
    EXPECT_TRUE(rest.endsWith("vesk-dev-broker stopped\n")) << rest.toStdString();
}

TEST(BrokerProgram, RefusesABadPort) {
    QProcess program;
    program.start(QStringLiteral(VESK_DEV_BROKER_PROGRAM),
                  {QStringLiteral("--port"), QStringLiteral("70000")});
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitCode(), 2);
}

} // namespace
} // namespace vesk::dev::test

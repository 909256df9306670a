#include "client_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPoint>
#include <QTcpServer>
#include <stdexcept>

namespace vesk::e2e {

quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) throw std::runtime_error("no free port on loopback");
    return probe.serverPort();
}

bool waitFor(const std::function<bool()>& cond, int deadlineMs) {
    QDeadlineTimer deadline(deadlineMs);
    while (!cond() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return cond();
}

ClientProcess::ClientProcess(ClientOptions options) : _options(std::move(options)) {
    if (!_home.isValid()) throw std::runtime_error("no temporary folder for the client");
    const QString config = _home.filePath(QStringLiteral("config"));
    QDir().mkpath(config + QStringLiteral("/vadevizedev"));
    QDir().mkpath(_home.filePath(QStringLiteral("data")));
    QFile settings(config + QStringLiteral("/vadevizedev/settings.json"));
    if (!settings.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the client's settings");
    settings.write(
        QStringLiteral(R"({"client_name": "%1", "server": {"target": "development", "api_port": %2},
 "connection": {"port_range": "%3-%3"}})")
            .arg(_options.name)
            .arg(_options.brokerPort)
            .arg(_options.listenPort)
            .toUtf8());
    settings.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(_options.display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("VESK_TEST_CONTROL"), _home.filePath(QStringLiteral("control")));
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" VESK_LSAN_SUPPRESSIONS));
    env.remove(QStringLiteral("VESK_CORE_LIB")); // the core beside the program
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&_process, &QProcess::readyRead,
                     [this] { _output += QString::fromLocal8Bit(_process.readAll()); });
    _process.start(QStringLiteral(VESK_CLIENT), {});
    if (!_process.waitForStarted(10000)) throw std::runtime_error("vesk_client did not start");
}

ClientProcess::~ClientProcess() {
    _control.abort();
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

QJsonObject ClientProcess::ask(const QByteArray& command) {
    if (_control.state() != QLocalSocket::ConnectedState) {
        _control.abort();
        _control.connectToServer(_home.filePath(QStringLiteral("control")));
        if (!_control.waitForConnected(500)) return {{"found", false}};
    }
    _control.write(command + '\n');
    _control.waitForBytesWritten(1000);
    QDeadlineTimer deadline(3000);
    while (!_control.canReadLine() && !deadline.hasExpired())
        _control.waitForReadyRead(int(deadline.remainingTime()));
    if (!_control.canReadLine()) return {{"found", false}};
    return QJsonDocument::fromJson(_control.readLine()).object();
}

QJsonObject ClientProcess::find(const QString& objectName) {
    return ask("find " + objectName.toUtf8());
}

QJsonObject ClientProcess::window() {
    return ask("window");
}

QPoint ClientProcess::centreOf(const QJsonObject& widget) const {
    return {widget[QStringLiteral("x")].toInt() + widget[QStringLiteral("width")].toInt() / 2,
            widget[QStringLiteral("y")].toInt() + widget[QStringLiteral("height")].toInt() / 2};
}

int ClientProcess::waitForExit(int deadlineMs) {
    if (!waitFor([this] { return _process.state() == QProcess::NotRunning; }, deadlineMs)) return -1;
    if (_process.exitStatus() != QProcess::NormalExit) return -1;
    return _process.exitCode();
}

QString ClientProcess::output() {
    _output += QString::fromLocal8Bit(_process.readAll());
    return _output;
}

} // namespace vesk::e2e

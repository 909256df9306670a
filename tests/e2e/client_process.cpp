#include "client_process.h"

#include "support/built_file.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPoint>
#include <QTcpServer>
#include <stdexcept>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <signal.h>
#endif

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

// The client's settings and data go where the core looks for them on each system: the product's folders
// under APPDATA and LOCALAPPDATA on Windows, under the XDG folders elsewhere.
ClientProcess::ClientProcess(ClientOptions options) : _options(std::move(options)) {
    if (!_home.isValid()) throw std::runtime_error("no temporary folder for the client");
#if defined(Q_OS_WIN)
    const QString config = _home.filePath(QStringLiteral("Roaming"));
    const QString data = _home.filePath(QStringLiteral("Local"));
    const QString product = QStringLiteral("VadeVizedev");
    // A pipe's name: the folder's own name makes it unique, and a path cannot be one.
    _controlName = QStringLiteral("vesk-e2e-") + QDir(_home.path()).dirName();
#else
    const QString config = _home.filePath(QStringLiteral("config"));
    const QString data = _home.filePath(QStringLiteral("data"));
    const QString product = QStringLiteral("vadevizedev");
    _controlName = _home.filePath(QStringLiteral("control"));
#endif
    _logFile = data + u'/' + product + QStringLiteral("/logs/client.log");
    QDir().mkpath(config + u'/' + product);
    QDir().mkpath(data);
    QFile settings(config + u'/' + product + QStringLiteral("/settings.json"));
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
#if defined(Q_OS_WIN)
    env.insert(QStringLiteral("APPDATA"), QDir::toNativeSeparators(config));
    env.insert(QStringLiteral("LOCALAPPDATA"), QDir::toNativeSeparators(data));
#else
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(_options.display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    // Qt's libraries keep no frame pointers, so the quick unwinder stops at their first frame and a
    // suppression naming the library where a leak began could not match; the full unwinder costs the
    // session about 4 s.
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=" VESK_LSAN_SUPPRESSIONS
                              ":fast_unwind_on_malloc=0:malloc_context_size=30"));
#endif
    if (!_options.toolsFirst.isEmpty()) {
#if defined(Q_OS_WIN)
        // Windows looks for a program in the starting program's working folder before its own folders,
        // which under wine hold a powershell.exe of wine's; PATH comes after them.
        _process.setWorkingDirectory(_options.toolsFirst);
#else
        env.insert(QStringLiteral("PATH"), QDir::toNativeSeparators(_options.toolsFirst) +
                                               QDir::listSeparator() + env.value(QStringLiteral("PATH")));
#endif
    }
    env.insert(QStringLiteral("VESK_TEST_CONTROL"), _controlName);
    env.remove(QStringLiteral("VESK_CORE_LIB")); // the core beside the program
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&_process, &QProcess::readyRead,
                     [this] { _output += QString::fromLocal8Bit(_process.readAll()); });
    _process.start(test::builtFile(VESK_CLIENT), {});
    if (!_process.waitForStarted(kEventDeadlineMs))
        throw std::runtime_error("vesk_client did not start: " + _process.errorString().toStdString());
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
        _control.connectToServer(_controlName);
        if (!_control.waitForConnected(500)) return {{"found", false}};
    }
    _control.write(command + '\n');
    _control.waitForBytesWritten(1000);
    QDeadlineTimer deadline(3000);
    while (!_control.canReadLine() && !deadline.hasExpired())
        _control.waitForReadyRead(int(deadline.remainingTime()));
    if (!_control.canReadLine()) {
        // The answer may still come, and would then be read as the next command's: a busy program
        // answers on a fresh connection instead.
        _control.abort();
        return {{"found", false}};
    }
    return QJsonDocument::fromJson(_control.readLine()).object();
}

QJsonObject ClientProcess::find(const QString& objectName) {
    return ask("find " + objectName.toUtf8());
}

QJsonObject ClientProcess::window() {
    return ask("window");
}

quint64 ClientProcess::windowId(int deadlineMs) {
    quint64 id = 0;
    waitFor([&] { return (id = window()[QStringLiteral("id")].toString().toULongLong()) != 0; }, deadlineMs);
    return id;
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

QString ClientProcess::ending() {
    if (_process.state() != QProcess::NotRunning) {
        // What is still shown tells a close that never arrived from one that left a window behind.
        const QByteArray root = QJsonDocument(window()).toJson(QJsonDocument::Compact);
        const QByteArray all = QJsonDocument(ask("windows")).toJson(QJsonDocument::Compact);
        return QStringLiteral("still running; its window: ") + QString::fromUtf8(root) +
               QStringLiteral("; its visible windows: ") + QString::fromUtf8(all);
    }
    const QString code = QString::number(uint(_process.exitCode()), 16);
    return _process.exitStatus() == QProcess::NormalExit ? QStringLiteral("ended with 0x") + code
                                                         : QStringLiteral("crashed with 0x") + code;
}

QString ClientProcess::output() {
    _output += QString::fromLocal8Bit(_process.readAll());
    QFile log(_logFile);
    if (!log.open(QIODevice::ReadOnly)) return _output;
    return _output + QStringLiteral("-- its log:\n") + QString::fromUtf8(log.readAll());
}

WatchedProcess::WatchedProcess(qint64 pid) : _pid(pid) {
#if defined(Q_OS_WIN)
    _handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, DWORD(pid));
#endif
}

WatchedProcess::~WatchedProcess() {
#if defined(Q_OS_WIN)
    if (!_handle) return;
    // Waited for, so that the folder it runs from can go with the test.
    if (runs() && TerminateProcess(_handle, 1)) WaitForSingleObject(_handle, 10000);
    CloseHandle(_handle);
#else
    if (runs()) ::kill(pid_t(_pid), SIGKILL);
#endif
}

bool WatchedProcess::runs() const {
#if defined(Q_OS_WIN)
    return _handle && WaitForSingleObject(_handle, 0) == WAIT_TIMEOUT;
#else
    return _pid > 0 && ::kill(pid_t(_pid), 0) == 0;
#endif
}

} // namespace vesk::e2e

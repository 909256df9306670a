// One vesk_client process for the end-to-end tests: its own folders (settings naming the development
// target on the test's broker), its own X display on Linux, and the read-only test control that says
// where its widgets are and what they show.
#pragma once

#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <string>

namespace vesk::e2e {

// The deadline of a wait for something the clients do on their own: long, since only a hang should run it
// out, and a machine under load can take seconds for a start-up or a turn of both loops.
inline constexpr int kEventDeadlineMs = 60000;

struct ClientOptions {
    QString name;           // client_name, which the broker's row shows
    std::string display;    // ":<n>" on Linux; on Windows wine's one display
    quint16 brokerPort = 0; // the broker on 127.0.0.1
    quint16 listenPort = 0; // the one port of connection.port_range
    // A folder searched for programs before the system's own: stand-ins for its tools. First on PATH; on
    // Windows the program's working folder.
    QString toolsFirst;
};

class ClientProcess {
public:
    explicit ClientProcess(ClientOptions options);
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // The test control's answers (x_display.h has the commands); {"found": false} when it does not
    // answer.
    QJsonObject find(const QString& objectName);
    QJsonObject window();
    // The root view's native id once the program answers with one, or 0 when it has not by the deadline.
    quint64 windowId(int deadlineMs = kEventDeadlineMs);
    // The centre of a widget in screen pixels.
    QPoint centreOf(const QJsonObject& widget) const;

    // Waits (running the test's event loop) for the process to end; its exit code, or -1 when it did
    // not end in time or crashed.
    int waitForExit(int deadlineMs);
    // How the process ended, or that it has not, for a failure's message.
    QString ending();
    // What the program wrote to its output, then its log.
    QString output();

private:
    QJsonObject ask(const QByteArray& command);

    ClientOptions _options;
    QTemporaryDir _home;
    QString _controlName; // the test control's socket, or on Windows its pipe
    QString _logFile;
    QProcess _process;
    QLocalSocket _control;
    QString _output;
};

// A process of the program's (a tool it started), watched by its id from the moment the test reads it;
// ended on the way out should it still run. On Windows a handle held from the start keeps the id from
// passing to another process meanwhile.
class WatchedProcess {
public:
    explicit WatchedProcess(qint64 pid);
    ~WatchedProcess();
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    bool runs() const;

private:
    qint64 _pid;
    void* _handle = nullptr; // Windows: the process, opened to wait on and to end
};

// A TCP port on 127.0.0.1 that nobody listens on now.
quint16 freePort();

// Runs the event loop until cond holds or the deadline passes; gives cond's last value.
bool waitFor(const std::function<bool()>& cond, int deadlineMs);

} // namespace vesk::e2e

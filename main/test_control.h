// A read-only window on the program's widgets for the end-to-end tests, enabled only when the environment
// variable VESK_TEST_CONTROL names a local socket to listen on (on Windows a pipe name). The test drives
// the window with input of its own; through the socket it only asks where a widget is and what it shows:
//
//   find <name>[/<name>…] {"found": true, "visible", "enabled", "x", "y", "width", "height", "text"}: the
//                       first visible widget of that object name (else the first of that name), each
//                       further name looked for inside the one before, in global logical pixels;
//                       {"found": false} when there is none
//   window              {"found": true, "title", "x", "y", "width", "height", "visible", "id"}: the
//                       root view, its native id included (the program's window on Linux; on Windows
//                       the child window inside the runner's window)
//   windows             {"found": true, "windows": [{"class", "name", "title", "type", "transient"}…]}:
//                       every visible top-level window of the program
//
// One command a line, one JSON line an answer. The socket is the user's alone; lines longer than 4 KiB
// end the connection.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace vesk {

class TestControl : public QObject {
    Q_OBJECT
public:
    // Listens on the socket named by VESK_TEST_CONTROL; does nothing when it is unset or empty.
    explicit TestControl(QWidget& window, QObject* parent = nullptr);
    bool listening() const;

    // The answer to one command line.
    QByteArray answer(const QByteArray& line) const;

private:
    void _serve(QLocalSocket* socket);

    QPointer<QWidget> _window;
    QLocalServer* _server = nullptr;
};

} // namespace vesk

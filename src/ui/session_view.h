// The page the shell shows while this machine dials or watches another: the session bar (whom it
// watches, a few live figures and "Leave") over the waiting pane while the connection is being made, or
// over the remote screen once the other machine's desktop is there.
//
// Built by the shell for the controller and refreshed at each change it announces (every received
// screen update included); refresh() reads the session list and keeps to what changed. Runs on the
// application's event loop.
#pragma once

#include "ui/remote_screen.h"

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vesk {

class ClientController;
class Sessions;
class ViewerSession;

// The session bar: the desktop icon, the dialled address with the host's desktop name under it, the
// tags "via …", "… fps" and "… MB in" while each has something to say, and "Leave".
class SessionBar : public QFrame {
    Q_OBJECT
public:
    SessionBar(Sessions& sessions, QWidget* parent = nullptr);

    void refresh(const ViewerSession& session);

private:
    Sessions& _sessions;
    QLabel* _icon;
    QColor _iconColour;
    QLabel* _title;
    QLabel* _desktopName;
    QLabel* _via;
    QLabel* _fps;
    QLabel* _in;
};

// The waiting pane: a progress ring, the session list's progress line and "Cancel", centred.
class Waiting : public QWidget {
    Q_OBJECT
public:
    Waiting(Sessions& sessions, QWidget* parent = nullptr);

    void refresh();

private:
    Sessions& _sessions;
    QLabel* _progress;
};

class SessionView : public QWidget {
    Q_OBJECT
public:
    SessionView(ClientController& controller, QWidget* parent = nullptr);
    ~SessionView() override;

    SessionBar* bar() const { return _bar; }
    // The waiting pane or the remote screen, whichever shows; null when there is no viewer session.
    Waiting* waiting() const { return _waiting; }
    RemoteScreen* remoteScreen() const { return _screen; }

public Q_SLOTS:
    // At every change the controller announces: the bar, then the waiting pane or the remote screen.
    void refresh();

private:
    void _showBelow(QWidget* pane);

    Sessions& _sessions;
    QVBoxLayout* _column;
    SessionBar* _bar;
    QPointer<Waiting> _waiting;
    QPointer<RemoteScreen> _screen;
};

} // namespace vesk

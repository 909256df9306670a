// The sharing side of a desktop session, once this machine's user accepted a viewer's request: listens on
// the listening port, reports its candidates, waits a limited time for the viewer to connect directly and
// otherwise pairs through the relay, checks the visitor's ticket with the server, starts the capture,
// answers the greeting and serves the screen with RfbHost until the session ends. The viewer's input is
// injected only once the server has confirmed the ticket, and only when the ticket grants full control,
// the seat can inject and this machine's access settings let remote input in.
//
// It owns the listener, the connection, the RfbHost, the screen source and its grab loop; the owner keeps
// it until share has returned or raised (see SessionBase).
#pragma once

#include "rfb/rfb_host.h"
#include "session/screen_source.h"
#include "session/session_base.h"

#include <QTcpServer>
#include <memory>
#include <optional>

namespace vesk {

class VeskBridge;

// The host's listening socket. Connections it accepts wait in its queue with keep-alive on and a bounded
// read buffer, so that visitors waiting their turn cannot make it hold more than a little each.
class DirectListener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override;
};

class HostSession : public SessionBase {
public:
    // port: the listening port (0 takes a free one, for tests); sessionId: the accepted request's id;
    // inputAllowed: the access settings, as they stood when the share started, let the viewer's keyboard
    // and mouse in.
    HostSession(ServerApi& api, VeskBridge& bridge, QString desktopName, int fps, int port, Say say,
                OnStats onStats, QStringList privateIps, QString sessionId, bool inputAllowed,
                SessionIntervals intervals = {}, const Clock& clock = systemClock());
    ~HostSession() override;

    // The whole road; gives the reason the session ended with ("stopped by the host" for a stop before the
    // protocol ran). Raises when the session fails before the protocol starts; a capture that cannot start
    // sends the close report with the status "failed" first.
    QCoro::Task<QString> share();
    // The user's "stop sharing": stops serving, releases what the viewer holds, stops the capture, closes
    // the connection and the listener, sends the close report "stopped by the host". Safe at any time and
    // more than once.
    QCoro::Task<> stop();

    // One text per path that failed, in order; cleared when share starts.
    QStringList attempts() const { return _attempts; }
    bool allowInput() const { return _allowInput; }
    const QString& desktopName() const { return _desktopName; }
    ScreenSource& screen() { return _screen; }
    RfbHost* rfbHost() { return _rfbHost.get(); }
    // The port the listener holds, 0 while there is none.
    quint16 listeningPort() const { return _listener ? _listener->serverPort() : 0; }

protected:
    void collect() override;

private:
    QCoro::Task<QString> road();
    std::unique_ptr<DirectListener> bind();
    QCoro::Task<Dideroved> awaitPeer();
    QCoro::Task<Dideroved> awaitVisit();
    QCoro::Task<std::optional<Dideroved>> confirm(Dideroved connected);
    void reject(Dideroved& connected, QString reason);
    void closeListener();
    // Waits for the grab loop, once the screen source was stopped.
    QCoro::Task<> endScreenLoop();
    void input(const RfbInput& input);
    QString windowFailure() const;

    ScreenSource _screen;
    const QString _desktopName;
    const bool _inputAllowed;
    bool _allowInput;
    std::unique_ptr<RfbHost> _rfbHost;
    std::optional<Dideroved> _connected;
    std::unique_ptr<DirectListener> _listener;
    std::optional<OneShot> _windowWake; // fired by an arriving connection or a stop
    std::optional<QCoro::Task<>> _screenLoop;
    QStringList _attempts;
    int _shownPort; // the port the texts name: the listener's once bound, else the one asked for
};

} // namespace vesk

// The sharing side of a desktop session, once this machine's user accepted a viewer's request: listens on
// the listening port, reports its candidates, waits a limited time for the viewer to connect directly and
// otherwise pairs through the relay, checks the visitor's ticket with the server, starts the capture,
// answers the greeting and serves the screen with RfbHost until the session ends. The viewer's input is
// injected only once the server has confirmed the ticket, and only while the ticket grants full control,
// the seat can inject and this machine's access settings let remote input in (allowInput); the settings
// may change while the share runs.
//
// It owns the direct window (the listener and the visitors being checked there), the connection, the
// RfbHost, the screen source and its grab loop; the owner keeps it until share has returned or raised (see
// SessionBase), and share returns only once every visitor's check has ended.
#pragma once

#include "rfb/rfb_host.h"
#include "session/direct_window.h"
#include "session/peer_watch.h"
#include "session/screen_source.h"
#include "session/session_base.h"

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

class VeskBridge;

// What a share is made with besides the server client and the bridge.
struct HostSessionSetup {
    QString desktopName;
    // Frames per second the screen is grabbed at.
    int fps = 0;
    // The listening port (0 takes a free one, for tests).
    int port = 0;
    Say say;
    SessionBase::OnStats onStats;
    QStringList privateIps;
    // The accepted request's id.
    QString sessionId;
    // The access settings, as they stand when the share starts, let the viewer's keyboard and mouse in.
    bool inputAllowed = false;
    SessionIntervals intervals;
    const Clock* clock = &systemClock();
};

class HostSession : public SessionBase {
public:
    HostSession(ServerApi& api, VeskBridge& bridge, HostSessionSetup setup);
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
    // The viewer's key and pointer events are injected: the ticket, the seat and the access settings all
    // let them in. (Before the ticket and the seat are known, only the settings count.)
    bool allowInput() const { return _ticketGrantsControl && _seatInjects && _settingsAllowInput; }
    // The access settings were saved anew: a change takes effect at once. When they now keep input out,
    // it stops and what the viewer holds is let go; the progress line says whenever the viewer's lot
    // changed.
    void applyAccess(bool inputAllowed);
    const QString& desktopName() const { return _desktopName; }
    ScreenSource& screen() { return _screen; }
    RfbHost* rfbHost() { return _rfbHost.get(); }
    // The connection once made; none before and after the session.
    Dideroved* connection() { return _connected ? &*_connected : nullptr; }
    // The port the listener holds, 0 while there is none.
    quint16 listeningPort() const { return _window.port(); }

protected:
    void collect() override;

private:
    QCoro::Task<QString> road();
    // Listens on the port; false when it is not ours (said, and an attempt).
    bool bind();
    QCoro::Task<Dideroved> awaitPeer();
    // Reads the visitor's first line and verifies its ticket; none when the visitor was refused or hung up
    // (said). Raises StopRequested when cancel fires first. begun runs once the visitor's first bytes are
    // seen to begin the visit line, before any of them is read.
    QCoro::Task<std::optional<Admitted>> confirm(Dideroved connected, OneShot cancel,
                                                 std::function<void()> begun = {});
    // The admitted visitor becomes the session's connection; its ticket decides whether input is taken.
    Dideroved admit(Admitted admitted);
    // While serving, once the viewer has given no sign of life for too long: ends the share.
    void viewerGone();
    // Waits for the grab loop, once the screen source was stopped.
    QCoro::Task<> endScreenLoop();
    void input(const RfbInput& input);

    ScreenSource _screen;
    const QString _desktopName;
    bool _settingsAllowInput;
    bool _ticketGrantsControl = true;
    bool _seatInjects = true;
    std::unique_ptr<RfbHost> _rfbHost;
    std::optional<Dideroved> _connected;
    DirectWindow _window;
    std::optional<QCoro::Task<>> _screenLoop;
    std::optional<PeerWatch> _viewerWatch;
    std::optional<QString> _viewerGone; // the share's end reason once the viewer counts as gone
    QStringList _attempts;
    int _shownPort; // the port the texts name: the listener's once bound, else the one asked for
};

} // namespace vesk

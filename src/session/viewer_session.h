// The watching side of a desktop session: asks the server for another machine's screen, waits until that
// machine's user accepts, walks the connection plan to the host and runs the protocol viewer until the
// session ends. It owns its RfbViewer (whose frame buffer the screen view reads) and the connection; the
// owner keeps it until watch has returned or raised (see SessionBase).
#pragma once

#include "rfb/rfb_viewer.h"
#include "session/peer_watch.h"
#include "session/session_base.h"

#include <optional>

namespace vesk {

class ViewerSession : public SessionBase {
public:
    // address: the dialled Vesk address, digits only; offer: the "options" of the request.
    ViewerSession(QString address, ServerApi& api, int port, Say say, OnStats onStats, Json offer,
                  QStringList privateIps, SessionIntervals intervals = {},
                  const Clock& clock = systemClock());
    ~ViewerSession() override;

    // The whole road; gives the reason the session ended with. A stop before the protocol ran ends it at
    // once with the stop's reason. Raises the road's failure (ApiException, SessionException,
    // TransportFailure, VisitRefused, TimeoutError) when it fails before the protocol starts; no close
    // report is sent then.
    QCoro::Task<QString> watch();
    // The user's leave or cancel ("left the session", "cancelled the request"): closes the viewer and the
    // connection and sends the close report with that reason. Safe at any time and more than once.
    QCoro::Task<> stop(QString reason);

    // Its frame callback is the owner's to set; its frame buffer exists once the host announced its desktop.
    RfbViewer& viewer() { return _viewer; }
    const RfbViewer& viewer() const { return _viewer; }
    const QString& address() const { return _address; }
    const QString& ticket() const { return _ticket; }
    // The connection once made; none before and after the session.
    Dideroved* connection() { return _connected ? &*_connected : nullptr; }

protected:
    void collect() override;

private:
    QCoro::Task<QString> road();
    QCoro::Task<> awaitAnswer();
    // While watching, once the host has given no sign of life for too long: ends the watch. The viewer
    // always waits for the host while the protocol runs (for the answer to its request, or the rest of an
    // update), and a live host sends at least a small refresh every so often.
    void hostGone();

    const QString _address;
    const Json _offer;
    QString _ticket;
    RfbViewer _viewer;
    std::optional<Dideroved> _connected;
    std::optional<PeerWatch> _hostWatch;
    std::optional<QString> _hostGone; // the watch's end reason once the host counts as gone
};

} // namespace vesk

/*
 * Runs the host side of one session. It listens for direct visitors, reports candidates, waits for
 * a confirmed peer, starts screen capture, then serves RFB to that viewer until it leaves or goes
 * silent. share wraps road and tears things down in a fixed order. The window is closed first, so
 * every pending check is dropped and visitorsGone can return. Then the screen stops and its loop
 * is awaited, and the connection is released before settle. stop can arrive from outside at any
 * point; it requests the stop and closes everything road may be waiting on.
 */
#include "session/host_session.h"

#include "async/spawn.h"
#include "native/vesk_bridge.h"
#include "session/visit_greeting.h"

#include "json/fields.h"

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

// One text serves requestStop and finish, so a stop by the host reports the same reason
// everywhere.
const QString kStoppedByHost = QStringLiteral("stopped by the host");
const QString kSettingsKeepInputOut = QStringLiteral(
    "this machine's access settings keep remote input out, so the viewer's keyboard and mouse are ignored");

} // namespace

HostSession::HostSession(ServerApi& api, VeskBridge& bridge, HostSessionSetup setup)
    : SessionBase(api, setup.port, std::move(setup.say), std::move(setup.onStats),
                  std::move(setup.privateIps), QStringLiteral("host"), std::move(setup.sessionId),
                  setup.intervals, *setup.clock),
      _screen(bridge, setup.fps, _say), _desktopName(std::move(setup.desktopName)),
      _settingsAllowInput(setup.inputAllowed),
      _window(_intervals, _clock, _say,
              [this](Dideroved connected, OneShot cancel, std::function<void()> begun) {
                  // The window runs confirm on each visitor; the lambda holds this, which is sound
                  // because _window is a member and ends with the session.
                  return confirm(std::move(connected), std::move(cancel), std::move(begun));
              }),
      _shownPort(setup.port) {}

HostSession::~HostSession() = default;

QCoro::Task<QString> HostSession::share() {
    const RoadEnd end = co_await endOf(road());
    // Closing fires each visitor's drop, which ends its check; without it visitorsGone could wait
    // on checks still reading.
    _window.close();
    _screen.stop();
    co_await endScreenLoop();
    co_await _window.visitorsGone();
    _connected.reset();
    co_await settle();
    co_return end.take();
}

QCoro::Task<QString> HostSession::road() {
    _attempts.clear();
    if (!_settingsAllowInput) _say(kSettingsKeepInputOut);
    // Without a listener the port leads to whatever else holds it, so no candidate may name it. (Worked
    // out before the co_await: g++ 12 mishandles a conditional inside its operand.)
    const int reachable = bind() ? _window.port() : 0;
    co_await exchange(reachable);
    Dideroved peer = co_await awaitPeer();
    // Copied out before peer is moved into _connected.
    _via = peer.via;
    _endpoint = peer.endpoint;
    _connected.emplace(std::move(peer));
    co_await announceTransport();
    throwIfStopped();

    Json capture;
    std::exception_ptr captureFailure;
    QString refusal;
    try {
        capture = _screen.start();
    } catch (const VeskBridgeException& e) {
        // Kept and rethrown below, because C++ does not allow co_await inside a catch handler.
        captureFailure = std::current_exception();
        refusal = visit::cannotGrabScreen(e.detail());
    }
    if (captureFailure) {
        _say(refusal);
        visit::refuse(*_connected, refusal);
        co_await finish(refusal, QStringLiteral("failed"));
        std::rethrow_exception(captureFailure);
    }

    visit::accept(*_connected);
    // Only an explicit false turns injection off; a missing field leaves it as it was.
    if (fields::isFalse(capture, "can_inject")) _seatInjects = false;
    _screen.pumpOnce();
    _rfbHost = std::make_unique<RfbHost>(
        _desktopName, _screen.frameBuffer(), [this](const RfbInput& event) { input(event); }, _say);
    startBeating();
    _screenLoop.emplace(_screen.run());
    // On the watch's first callback the host sends a sign of life; on its second viewerGone ends
    // the serve.
    _viewerWatch.emplace(
        *_connected->socket, _clock, _intervals.hostWatch(), [this] { _rfbHost->sendSignOfLife(); },
        [this] { viewerGone(); });
    const QString served = co_await _rfbHost->serve(_connected->socket.get(), _connected->inbox);
    _viewerWatch.reset();
    // A silence reason set by viewerGone wins over what serve returned.
    const QString reason = _viewerGone.value_or(served);
    _screen.stop();
    co_await endScreenLoop();
    co_await finish(reason);
    co_return reason;
}

// Only the viewer's own messages tell that it lives: a relay, or the kernels on the way, take the host's
// updates at their own pace whatever the viewer does.
void HostSession::viewerGone() {
    // Set before stopping the host, so road reports silence rather than serve's own ending.
    _viewerGone = QStringLiteral("the viewer went silent for ") + secondsText(_intervals.viewerSilence);
    _rfbHost->stop();
}

QCoro::Task<> HostSession::endScreenLoop() {
    if (!_screenLoop) co_return;
    QCoro::Task<> loop = std::move(*_screenLoop);
    // Cleared before awaiting, so a second call, from share after road, returns at once.
    _screenLoop.reset();
    co_await loop;
}

void HostSession::input(const RfbInput& event) {
    if (allowInput()) _screen.handleInput(event);
}

void HostSession::applyAccess(bool inputAllowed) {
    // A repeated value changes nothing and says nothing.
    if (inputAllowed == _settingsAllowInput) return;
    _settingsAllowInput = inputAllowed;
    if (!inputAllowed) {
        _screen.release();
        _say(kSettingsKeepInputOut);
    } else if (allowInput()) {
        _say(QStringLiteral("this machine's access settings now let the viewer's keyboard and mouse in"));
    }
}

QCoro::Task<> HostSession::stop() {
    // The stop is requested before anything is closed, so the waits in road see it when they wake.
    requestStop(kStoppedByHost);
    if (_rfbHost) _rfbHost->stop();
    _screen.stop();
    if (_connected) _connected->close();
    _window.close();
    co_await finish(kStoppedByHost);
}

void HostSession::collect() {
    if (_rfbHost) {
        // The counters are read only once an RfbHost exists; before that they keep their earlier
        // values.
        _stats.frames = _rfbHost->framesSent();
        _stats.bytesToViewer = _rfbHost->bytesSent();
        _stats.bytesToHost = _rfbHost->bytesReceived();
    }
    _stats.inputEvents = _screen.inputEvents();
}

} // namespace vesk

#include "session/host_session.h"

#include "async/spawn.h"
#include "native/vesk_bridge.h"

#include "json/fields.h"

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

const QString kStoppedByHost = QStringLiteral("stopped by the host");
const QString kSettingsKeepInputOut = QStringLiteral(
    "this machine's access settings keep remote input out, so the viewer's keyboard and mouse are ignored");

} // namespace

HostSession::HostSession(ServerApi& api, VeskBridge& bridge, HostSessionSetup setup)
    : SessionBase(api, setup.port, std::move(setup.say), std::move(setup.onStats),
                  std::move(setup.privateIps), QStringLiteral("host"), std::move(setup.sessionId),
                  setup.intervals, *setup.clock),
      _screen(bridge, setup.fps, _say), _desktopName(std::move(setup.desktopName)),
      _settingsAllowInput(setup.inputAllowed), _shownPort(setup.port) {}

HostSession::~HostSession() = default;

QCoro::Task<QString> HostSession::share() {
    const RoadEnd end = co_await endOf(road());
    endWindow();
    _screen.stop();
    co_await endScreenLoop();
    co_await visitorsGone();
    _connected.reset();
    co_await settle();
    co_return end.take();
}

QCoro::Task<QString> HostSession::road() {
    _attempts.clear();
    if (!_settingsAllowInput) _say(kSettingsKeepInputOut);
    _listener = bind();
    // Without a listener the port leads to whatever else holds it, so no candidate may name it. (Worked
    // out before the co_await: g++ 12 mishandles a conditional inside its operand.)
    const int reachable = _listener ? _listener->serverPort() : 0;
    co_await exchange(reachable);
    Dideroved peer = co_await awaitPeer();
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
        captureFailure = std::current_exception();
        refusal = QStringLiteral("this machine could not grab its screen: ") + e.detail();
    }
    if (captureFailure) {
        _say(refusal);
        reject(*_connected, refusal);
        co_await finish(refusal, QStringLiteral("failed"));
        std::rethrow_exception(captureFailure);
    }

    _connected->writeLine(QStringLiteral("VESK-VISIT-OK"));
    if (fields::isFalse(capture, "can_inject")) _seatInjects = false;
    _screen.pumpOnce();
    _rfbHost = std::make_unique<RfbHost>(
        _desktopName, _screen.frameBuffer(), [this](const RfbInput& event) { input(event); }, _say);
    startBeating();
    _screenLoop.emplace(_screen.run());
    _viewerWatch.emplace(*_connected->socket, _clock, _intervals.viewerCheck, [this] { checkViewer(); });
    const QString served = co_await _rfbHost->serve(_connected->socket.get(), _connected->inbox);
    _viewerWatch.reset();
    const QString reason = _viewerGone.value_or(served);
    _screen.stop();
    co_await endScreenLoop();
    co_await finish(reason);
    co_return reason;
}

// Only the viewer's own messages tell that it lives: a relay, or the kernels on the way, take the host's
// updates at their own pace whatever the viewer does. A live viewer speaks at least every hostQuiet, also
// while an update is on its way. A host that has sent nothing for a while with a request outstanding sends
// a refresh of one pixel, so that the viewer's watch hears from it.
void HostSession::checkViewer() {
    if (_viewerGone) return;
    if (_viewerWatch->silence() >= _intervals.viewerSilence) {
        _viewerGone = QStringLiteral("the viewer went silent for ") + secondsText(_intervals.viewerSilence);
        if (_rfbHost) _rfbHost->stop();
        return;
    }
    if (_rfbHost && _rfbHost->requestOutstanding() && _viewerWatch->quiet() >= _intervals.viewerQuiet)
        _screen.frameBuffer()->markDirty(RfbRect{0, 0, 1, 1});
}

QCoro::Task<> HostSession::endScreenLoop() {
    if (!_screenLoop) co_return;
    QCoro::Task<> loop = std::move(*_screenLoop);
    _screenLoop.reset();
    co_await loop;
}

void HostSession::input(const RfbInput& event) {
    if (allowInput()) _screen.handleInput(event);
}

void HostSession::applyAccess(bool inputAllowed) {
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
    requestStop(kStoppedByHost);
    wakeWindow();
    if (_rfbHost) _rfbHost->stop();
    _screen.stop();
    if (_connected) _connected->close();
    closeListener();
    co_await finish(kStoppedByHost);
}

void HostSession::collect() {
    if (_rfbHost) {
        _stats.frames = _rfbHost->framesSent();
        _stats.bytesToViewer = _rfbHost->bytesSent();
        _stats.bytesToHost = _rfbHost->bytesReceived();
    }
    _stats.inputEvents = _screen.inputEvents();
}

} // namespace vesk

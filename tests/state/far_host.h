// The other machine of a session, played inside the test. Of a watched session: the broker's fake client
// has accepted, and this runs its host session over a fake core, with its own broker client. Its share
// starts when it is made and runs on the test's loop until the session ends; its outcome is kept. It
// must not go before its share has ended (wait for the outcome).
#pragma once

#include "async/spawn.h"
#include "fake_core.h"
#include "session/host_session.h"
#include "session/viewer_session.h"

#include <dev_broker.h>
#include <optional>

namespace vesk::test {

// Keeps the end of a road the test runs beside it: its reason, or "failed: <text>".
inline QCoro::Task<> keepOutcome(QCoro::Task<QString> road, std::optional<QString>& outcome) {
    try {
        outcome = co_await std::move(road);
    } catch (const std::exception& e) {
        outcome = QStringLiteral("failed: ") + QString::fromUtf8(e.what());
    }
}

class FarHost {
public:
    FarHost(const dev::DevBroker& broker, const dev::FakeClient& client, const QString& sessionId,
            const QString& desktopName, SessionIntervals intervals, int width = 64, int height = 48)
        : screen(width, height),
          _api(ServerTarget(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), broker.port())),
          _bridge(screen.bridge()), _host(_api, *_bridge,
                                          HostSessionSetup{.desktopName = desktopName,
                                                           .fps = 20,
                                                           .say = [](const QString&) {},
                                                           .onStats = [](const SessionStats&) {},
                                                           .sessionId = sessionId,
                                                           .inputAllowed = true,
                                                           .intervals = intervals}) {
        _api.setToken(client.token);
        spawn(keepOutcome(_host.share(), outcome));
    }

    // That machine's user stops sharing.
    QCoro::Task<> stop() { return _host.stop(); }

    FakeCore screen;
    // The share's own end, or "failed: <text>"; none while it runs.
    std::optional<QString> outcome;

private:
    ServerApi _api;
    std::unique_ptr<VeskBridge> _bridge;
    HostSession _host;
};

// The other machine of a shared session: the broker's fake client dials this machine's address, and this
// runs its viewer session with its own broker client. It must not go before its watch has ended (wait for
// the outcome).
class FarViewer {
public:
    FarViewer(const dev::DevBroker& broker, const dev::FakeClient& client, const QString& address,
              SessionIntervals intervals)
        : _api(ServerTarget(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), broker.port())),
          _viewer(
              address, _api, 0, [](const QString&) {}, [](const SessionStats&) {},
              nlohmann::ordered_json::object(), {}, intervals) {
        _api.setToken(client.token);
        spawn(keepOutcome(_viewer.watch(), outcome));
    }

    // The watch's own end, or "failed: <text>"; none while it runs.
    std::optional<QString> outcome;

private:
    ServerApi _api;
    ViewerSession _viewer;
};

} // namespace vesk::test

// A whole watched session through the session list: the controller dials a machine that the broker plays,
// whose host session the test runs itself over a fake core, so that the picture arrives, the input goes
// back and the user leaves.
#include "async/spawn.h"
#include "controller_fixture.h"
#include "far_host.h"
#include "state/sessions.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ControllerTest, AWatchedScreenArrivesTakesInputAndEndsWhenTheUserLeaves) {
    writeSettings({{"connection", {{"port_range", "0-0"}}}});
    auto controller = started();
    Sessions& sessions = controller->sessions();
    const dev::FakeClient fake = broker.addFakeClient(QStringLiteral("host"));
    QString id;
    QObject::connect(&broker, &dev::DevBroker::sessionChanged,
                     [&](const QString& changed, const QString&) { id = changed; });

    Announcements announced(*controller);
    spawn(sessions.dial(fake.address));
    ASSERT_TRUE(waitUntil([&] { return !id.isEmpty() && broker.session(id)->viewer.candidateReports > 0; }));
    ASSERT_EQ(broker.respondAsHost(id, true).value("ok", false), true);

    // The other machine's side: its own broker client and a fake screen.
    FarHost far(broker, fake, id, QStringLiteral("far desk"), sessionIntervals);
    FakeCore& screen = far.screen;
    screen.fill(0x336699);

    ASSERT_TRUE(waitUntil([&] { return sessions.watching(); }, 10s));
    EXPECT_FALSE(sessions.dialling());
    const auto& picture = *sessions.viewing()->viewer().frameBuffer();
    EXPECT_EQ(picture.width(), 64);
    // Every received update is announced through the controller.
    const int before = announced.count();
    screen.paint(0, 0, 8, 8, 0xff0000);
    ASSERT_TRUE(waitUntil([&] { return announced.count() > before; }));

    sessions.sendPointer(3, 4, 1);
    sessions.sendKey(0x61, true);
    ASSERT_TRUE(
        waitUntil([&] { return screen.count("capture.key") == 1 && screen.count("capture.pointer") == 1; }));

    runAsync(sessions.leave(QStringLiteral("left the session")), 10s);
    ASSERT_TRUE(waitUntil([&] { return sessions.viewing() == nullptr && far.outcome.has_value(); }, 10s));
    // The server hears the user's reason; the outcome is the protocol's own end.
    EXPECT_TRUE(sessions.outcome());
    EXPECT_FALSE(sessions.error());
    // Both ends report the close, in whichever order they reach the server.
    const auto viewerClose = [&]() -> std::optional<Json> {
        const auto session = broker.session(id);
        for (const auto& close : session->closeReports)
            if (close.role == QStringLiteral("viewer")) return close.json;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return viewerClose().has_value(); }));
    EXPECT_EQ((*viewerClose())["reason"], "left the session");
}

} // namespace
} // namespace vesk::test

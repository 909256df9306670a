// A whole watched session through the session list: the controller dials a machine that the broker plays,
// whose host session the test runs itself over a fake core, so that the picture arrives, the input goes
// back, and the session ends with the reason the server was told.
#include "async/spawn.h"
#include "controller_fixture.h"
#include "far_host.h"
#include "state/sessions.h"
#include "support/typed_input.h"

namespace vesk::test {
namespace {

// The remote screen's input reaches the watch as RfbKey and RfbPointer: loose numbers do not compile.
static_assert(takesTypedInputOnly<Sessions>);

using namespace std::chrono_literals;

// A watched session whose end is told apart: the user's own leave, or the other machine's stop.
class WatchTest : public ControllerTest {
protected:
    void SetUp() override {
        writeSettings({{"connection", {{"port_range", "0-0"}}}});
        controller = started();
        QObject::connect(&broker, &dev::DevBroker::sessionChanged,
                         [this](const QString& changed, const QString&) { id = changed; });
    }

    // Dials a machine the broker plays, whose user accepts at once; its side runs here over a fake core.
    std::unique_ptr<FarHost> dialAccepted() {
        const dev::FakeClient fake = broker.addFakeClient(QStringLiteral("host"));
        id.clear();
        spawn(sessions().dial(fake.address));
        EXPECT_TRUE(
            waitUntil([&] { return !id.isEmpty() && broker.session(id)->viewer.candidateReports > 0; }));
        EXPECT_EQ(broker.respondAsHost(id, true).value("ok", false), true);
        return std::make_unique<FarHost>(broker, fake, id, QStringLiteral("far desk"), sessionIntervals);
    }

    std::optional<Json> viewerClose() const {
        const auto session = broker.session(id);
        for (const auto& close : session->closeReports)
            if (close.role == QStringLiteral("viewer")) return close.json;
        return std::nullopt;
    }

    Sessions& sessions() { return controller->sessions(); }

    std::unique_ptr<ClientController> controller;
    QString id;
};

TEST_F(WatchTest, AWatchedScreenArrivesAndTakesInput) {
    Announcements announced(*controller);
    PhaseLog phases(sessions());
    const std::unique_ptr<FarHost> far = dialAccepted();
    FakeCore& screen = far->screen;
    screen.fill(0x336699);

    ASSERT_TRUE(waitUntil([&] { return sessions().phase() == SessionPhase::watching; }, 10s));
    const auto& picture = *sessions().viewing()->viewer().frameBuffer();
    EXPECT_EQ(picture.width(), 64);
    // Every received update is announced through the controller.
    const int before = announced.count();
    screen.paint(0, 0, 8, 8, 0xff0000);
    ASSERT_TRUE(waitUntil([&] { return announced.count() > before; }));

    sessions().sendPointer({.x = 3, .y = 4, .buttons = 1});
    sessions().sendKey({.keysym = 0x61, .down = true});
    ASSERT_TRUE(
        waitUntil([&] { return screen.count("capture.key") == 1 && screen.count("capture.pointer") == 1; }));

    runAsync(sessions().leave(QStringLiteral("left the session")), 10s);
    ASSERT_TRUE(waitUntil([&] { return sessions().viewing() == nullptr && far->outcome.has_value(); }, 10s));
    // The first picture turned the dial into a watch, and each change was announced.
    EXPECT_EQ(phases.seen, (std::vector{SessionPhase::dialling, SessionPhase::watching, SessionPhase::idle}));
}

TEST_F(WatchTest, TheSessionEndsWithTheUsersOwnReasonOrElseTheProtocols) {
    const struct {
        const char* who;
        bool userLeaves;
    } cases[] = {{"the user leaves", true}, {"the other machine stops", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        const std::unique_ptr<FarHost> far = dialAccepted();
        ASSERT_TRUE(waitUntil([&] { return sessions().phase() == SessionPhase::watching; }, 10s));
        runAsync(c.userLeaves ? sessions().leave(QStringLiteral("left the session")) : far->stop(), 10s);
        ASSERT_TRUE(
            waitUntil([&] { return sessions().viewing() == nullptr && far->outcome.has_value(); }, 10s));
        ASSERT_TRUE(waitUntil([&] { return viewerClose().has_value(); }));
        // Shown as the server was told, in whichever order the two ends reached it.
        const QString closed = QString::fromStdString((*viewerClose())["reason"].get<std::string>());
        EXPECT_EQ(sessions().outcome(), closed);
        EXPECT_FALSE(sessions().error());
        if (c.userLeaves)
            EXPECT_EQ(closed, QStringLiteral("left the session"));
        else
            EXPECT_TRUE(closed.startsWith(QStringLiteral("the peer closed the connection")))
                << closed.toStdString();
    }
}

} // namespace
} // namespace vesk::test

// The server link across a settings save or a "Re-check": the new link has its token before the user can
// act, and the link a share or an acceptance on its way started with serves it to its end.
#include "async/spawn.h"
#include "controller_fixture.h"
#include "state/sessions.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// The host side never reaches a screen here: DISPLAY is unset, so a capture cannot start.
class ServerLinkTest : public ControllerTest {
protected:
    void SetUp() override {
        display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        writeSettings({{"connection", {{"port_range", "0-0"}}}});
        controller = started();
        address = QString::fromStdString(controller->identity().value("address", ""));
    }
    void TearDown() override {
        controller.reset();
        if (!display.isNull()) qputenv("DISPLAY", display);
    }

    Sessions& sessions() { return controller->sessions(); }

    // A request from a machine the broker plays, listed by a poll.
    Json pendingRequest() {
        const dev::FakeClient viewer = broker.addFakeClient(QStringLiteral("viewer"));
        EXPECT_EQ(broker.requestSession(viewer.address, address).value("ok", false), true);
        runAsync(sessions().refresh());
        EXPECT_EQ(sessions().pending().size(), 1u);
        return sessions().pending().empty() ? Json::object() : sessions().pending().back();
    }

    // A stored change: the machine's name, as the user measured it.
    Json renamed() const { return settingsWith({{"client_name", "Front desk"}}); }

    QByteArray display;
    std::unique_ptr<ClientController> controller;
    QString address;
};

TEST_F(ServerLinkTest, ADialOrAnAcceptRightAfterASaveOrARecheckGoesThrough) {
    const struct {
        const char* what;
        bool save;   // else "Re-check"
        bool accept; // else a dial
    } cases[] = {{"a dial after a save", true, false},
                 {"an Accept after a save", true, true},
                 {"a dial after a re-check", false, false},
                 {"an Accept after a re-check", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json request = c.accept ? pendingRequest() : Json();
        const dev::FakeClient host = broker.addFakeClient(QStringLiteral("host"));
        if (c.save)
            ASSERT_TRUE(runAsync(controller->saveSettings(renamed())));
        else
            runAsync(controller->selectTarget());
        // At once: neither the clock nor the heartbeat has moved, so no beat has mended the link.
        broker.clearJournal();
        if (c.accept) {
            spawn(sessions().accept(request));
            ASSERT_TRUE(waitUntil([&] { return sessions().hosting() || sessions().error(); }));
            EXPECT_FALSE(sessions().error()) << sessions().error()->toStdString();
            runAsync(sessions().stopSharing());
            ASSERT_TRUE(waitUntil([&] { return sessions().hosting() == nullptr; }));
            EXPECT_EQ(sessions().outcome(), QStringLiteral("stopped by the host"));
        } else {
            QString id;
            const auto asked =
                QObject::connect(&broker, &dev::DevBroker::sessionChanged,
                                 [&](const QString& changed, const QString&) { id = changed; });
            spawn(sessions().dial(host.address));
            // The request went out and the viewer waits for the answer, after its candidates.
            ASSERT_TRUE(waitUntil([&] {
                return sessions().error() ||
                       (!id.isEmpty() && broker.session(id)->viewer.candidateReports > 0);
            }));
            QObject::disconnect(asked);
            EXPECT_FALSE(sessions().error()) << sessions().error()->toStdString();
            runAsync(sessions().leave(QStringLiteral("cancelled the request")));
            ASSERT_TRUE(waitUntil([&] { return sessions().viewing() == nullptr; }));
            EXPECT_EQ(sessions().outcome(), QStringLiteral("cancelled the request"));
        }
        EXPECT_TRUE(
            broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/clients/heartbeat")).isEmpty());
        EXPECT_FALSE(sessions().error());
    }
}

TEST_F(ServerLinkTest, ASaveWhileTheAnswerToAcceptIsOnItsWayLeavesTheShareServing) {
    const Json request = pendingRequest();
    const QString id = QString::fromStdString(request["id"].get<std::string>());
    broker.script(dev::ScriptRule::on(QStringLiteral("POST"), QStringLiteral("/v1/sessions/<id>/respond"))
                      .after(500ms)
                      .doing(dev::ScriptAction::passThrough()));
    // Saved as the answer's request arrives, so the save runs while the answer is held back.
    bool saving = false, saved = false;
    QObject::connect(&broker, &dev::DevBroker::requestReceived, [&](const dev::JournalEntry& entry) {
        if (saving || !entry.path.endsWith(QStringLiteral("/respond"))) return;
        saving = true;
        spawn(saveAndMark(*controller, renamed(), saved));
    });
    spawn(sessions().accept(request));
    ASSERT_TRUE(waitUntil([&] { return saved && (sessions().hosting() || sessions().error()); }));

    // The share reports its candidates through the link it started with, and waits for its viewer.
    ASSERT_TRUE(
        waitUntil([&] { return broker.session(id)->host.candidateReports > 0 || sessions().error(); }));
    EXPECT_FALSE(sessions().error()) << sessions().error()->toStdString();
    ASSERT_NE(sessions().hosting(), nullptr);
    runAsync(sessions().stopSharing());
    ASSERT_TRUE(waitUntil([&] { return sessions().hosting() == nullptr; }));
    EXPECT_EQ(sessions().outcome(), QStringLiteral("stopped by the host"));
    EXPECT_FALSE(sessions().error());
    const auto closes = broker.session(id)->closeReports;
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(closes.first().json["reason"], "stopped by the host");
}

} // namespace
} // namespace vesk::test

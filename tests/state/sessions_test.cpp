#include "controller_fixture.h"
#include "state/sessions.h"

#include <QFile>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

class SessionsTest : public ControllerTest {
protected:
    void SetUp() override {
        controller = started();
        address = QString::fromStdString(controller->identity().value("address", ""));
    }

    QString requestFrom(const dev::FakeClient& viewer) {
        const Json answer = broker.requestSession(viewer.address, address);
        EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        return QString::fromStdString(answer["session"]["id"].get<std::string>());
    }

    QStringList pendingIds() const {
        QStringList ids;
        for (const Json& request : controller->sessions().pending())
            ids << QString::fromStdString(request.value("id", ""));
        return ids;
    }

    std::unique_ptr<ClientController> controller;
    QString address;
};

TEST_F(SessionsTest, ThePollAnnouncesOnlyAChangedSetOfRequests) {
    Sessions& sessions = controller->sessions();
    Announcements announced(*controller);
    const dev::FakeClient viewer = broker.addFakeClient(QStringLiteral("viewer"));
    const QString first = requestFrom(viewer);

    ManualTimers::tick(sessions.poll());
    waitUntil([&] { return announced.count() == 1; });
    EXPECT_EQ(pendingIds(), QStringList{first});

    runAsync(sessions.refresh());
    EXPECT_EQ(announced.count(), 1);

    const QString second = requestFrom(viewer);
    runAsync(sessions.refresh());
    EXPECT_EQ(announced.count(), 2);
    EXPECT_EQ(pendingIds(), (QStringList{first, second}));

    // A failing poll changes nothing and says nothing.
    broker.script(dev::ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/v1/sessions/pending"))
                      .doing(dev::ScriptAction::json(500, Json{{"ok", false}, {"error", "boom"}})));
    runAsync(sessions.refresh());
    EXPECT_EQ(announced.count(), 2);
    EXPECT_EQ(pendingIds().size(), 2);
    EXPECT_FALSE(sessions.error());
}

TEST_F(SessionsTest, ThePollAsksOnlyWhileEnrolledAndReachable) {
    Sessions& sessions = controller->sessions();
    runAsync(controller->forget());
    broker.clearJournal();
    runAsync(sessions.refresh());
    runAsync(sessions.refreshRecent());
    EXPECT_TRUE(broker.journal().isEmpty());

    runAsync(controller->enrol(QString()));
    ASSERT_TRUE(runAsync(controller->saveSettings(
        settingsWith({{"server", {{"target", "custom"}, {"host", "127.0.0.1"}, {"api_port", 1}}}}))));
    ASSERT_EQ(controller->link(), LinkStatus::unreachable);
    broker.clearJournal();
    runAsync(sessions.refresh());
    EXPECT_TRUE(broker.journal().isEmpty());
}

TEST_F(SessionsTest, DecliningAnswersNoAndDropsTheRequest) {
    Sessions& sessions = controller->sessions();
    const dev::FakeClient viewer = broker.addFakeClient(QStringLiteral("viewer"));
    const QString id = requestFrom(viewer);
    requestFrom(viewer);
    runAsync(sessions.refresh());
    const Json request = sessions.pending().front();

    Announcements announced(sessions);
    runAsync(sessions.decline(request));
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(pendingIds().size(), 1);
    EXPECT_FALSE(pendingIds().contains(id));
    EXPECT_EQ(broker.session(id)->status, QStringLiteral("refused"));
    EXPECT_EQ(
        broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/sessions/<id>/respond")).last().json(),
        (Json{{"accept", false}, {"reason", "refused by the operator"}}));

    // A refused answer keeps the request listed and shows the server's message.
    const Json stillListed = sessions.pending().front();
    refuseNextAnswer();
    runAsync(sessions.decline(stillListed));
    EXPECT_EQ(sessions.error(), QStringLiteral("that request was answered"));
    EXPECT_EQ(pendingIds().size(), 1);
}

TEST_F(SessionsTest, RecentPeersNameEachOtherSideOnce) {
    const Json history{
        {"ok", true},
        {"sessions",
         {{{"host", {{"address", address.toStdString()}}},
           {"viewer", {{"address", "111111111"}}},
           {"started_at", "t1"},
           {"transport", "lan"},
           {"status", "closed"}},
          {{"host", {{"address", address.toStdString()}}},
           {"viewer", {{"address", "111111111"}}},
           {"started_at", "t2"},
           {"transport", "relay"},
           {"status", "failed"}},
          {{"host", {{"address", address.toStdString()}}}, {"viewer", Json::object()}},
          {{"host", {{"address", "222222222"}}},
           {"viewer", {{"address", address.toStdString()}}},
           {"started_at", "t3"}},
          "not a session",
          {{"host", {{"address", "111111111"}}}, {"viewer", {{"address", address.toStdString()}}}}}}};
    broker.script(dev::ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/v1/sessions/history"))
                      .doing(dev::ScriptAction::json(200, history)));
    Announcements announced(controller->sessions());
    runAsync(controller->sessions().refreshRecent());
    EXPECT_EQ(announced.count(), 1);
    const std::vector<Json> expected{
        {{"address", "111111111"}, {"at", "t1"}, {"transport", "lan"}, {"status", "closed"}},
        {{"address", "222222222"}, {"at", "t3"}, {"transport", nullptr}, {"status", nullptr}},
    };
    EXPECT_EQ(controller->sessions().recent(), expected);
}

TEST_F(ControllerTest, FrameRateAndViewerOfferFollowTheSettings) {
    // A file edited by hand may hold what the core would not store.
    QFile file(QString::fromStdString(core().paths().value("settings_file", "")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(
        settingsWith({{"quality", {{"fps", 0}, {"color_depth", 16}, {"preset", "fastest"}}},
                      {"connection", {{"encrypt", false}}}})
            .dump()));
    file.close();
    auto controller = started();
    EXPECT_EQ(controller->clientSettings().hostFps, 1);
    EXPECT_EQ(controller->clientSettings().viewerOffer,
              (Json{{"encrypted", false}, {"color_depth", 16}, {"quality", "fastest"}}));

    ASSERT_TRUE(runAsync(controller->saveSettings(settingsWith({{"quality", {{"fps", 120}}}}))));
    EXPECT_EQ(controller->clientSettings().hostFps, 60);
    EXPECT_EQ(controller->clientSettings().viewerOffer,
              (Json{{"encrypted", true}, {"fps", 120}, {"color_depth", 32}, {"quality", "auto"}}));
}

} // namespace
} // namespace vesk::test

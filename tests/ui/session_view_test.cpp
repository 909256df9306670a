// The session view while a machine is dialled: the session bar over the waiting pane, and Cancel and
// Leave ending the session with their own reasons, the progress line whole at any width; with no viewer
// session the page is empty.
#include "async/spawn.h"
#include "page_fixture.h"
#include "session/viewer_session.h"
#include "state/address.h"
#include "state/sessions.h"
#include "ui/remote_screen.h"
#include "ui/session_view.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

bool shown(const QObject* root, const char* name) {
    const QWidget* widget = root->findChild<QWidget*>(QString::fromLatin1(name));
    return widget && widget->isVisible();
}

QString textOf(const QObject* root, const char* name) {
    const auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    EXPECT_NE(label, nullptr) << name;
    return label ? label->text() : QString();
}

// A session view followed like the shell's page, and a machine of the broker's to dial that never answers.
class SessionPage : public PageTest {
protected:
    void SetUp() override {
        controller = started();
        host = broker.addFakeClient(QStringLiteral("desk"));
        view = std::make_unique<SessionView>(*controller);
        followController(*controller, *view);
        view->resize(1000, 640);
        view->show();
    }
    Sessions& sessions() { return controller->sessions(); }
    // Dials, and waits until the server has named the session.
    QString dial() {
        spawn(sessions().dial(host.address));
        waitUntil([&] { return sessions().viewing() && !sessions().viewing()->sessionId().isEmpty(); });
        return sessions().viewing() ? sessions().viewing()->sessionId() : QString();
    }

    std::unique_ptr<ClientController> controller;
    dev::FakeClient host;
    std::unique_ptr<SessionView> view;
};

TEST_F(SessionPage, WhileDiallingTheBarNamesTheMachineOverTheWaitingPane) {
    dial();
    ASSERT_EQ(sessions().phase(), SessionPhase::dialling);

    EXPECT_TRUE(view->bar()->isVisible());
    EXPECT_EQ(textOf(view.get(), "sessionBar.title"), formatAddress(host.address));
    // Nothing received and no path chosen yet: no desktop name and no tag.
    for (const char* name : {"sessionBar.desktopName", "sessionBar.via", "sessionBar.fps", "sessionBar.in"})
        EXPECT_FALSE(shown(view.get(), name)) << name;
    ASSERT_NE(view->waiting(), nullptr);
    EXPECT_EQ(view->remoteScreen(), nullptr);
    EXPECT_TRUE(shown(view.get(), "waiting.ring"));
    EXPECT_EQ(textOf(view.get(), "waiting.progress"), sessions().progress());
    EXPECT_FALSE(sessions().progress().isEmpty());
    for (const char* name : {"sessionBar.leave", "waiting.cancel"}) {
        EXPECT_TRUE(shown(view.get(), name)) << name;
        EXPECT_TRUE(view->findChild<QPushButton*>(QString::fromLatin1(name))->isEnabled()) << name;
    }

    spawn(sessions().leave(QStringLiteral("cancelled the request")));
    waitUntil([&] { return !sessions().viewing(); });
}

TEST_F(SessionPage, TheProgressLineTakesThePanesWidthAndShowsEveryLineWhole) {
    const struct {
        bool probeFails; // then the line says so, too long for one row
        int paneWidth;
        int lineWidth; // 0: the pane's inner width
        bool oneLine;
    } cases[] = {{false, 1000, 420, true}, {true, 1000, 420, false}, {true, 300, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.paneWidth << " pixels, probe fails " << c.probeFails);
        if (c.probeFails)
            broker.script(dev::ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/v1/net/probe"))
                              .doing(dev::ScriptAction::json(
                                  503, Json{{"ok", false},
                                            {"error", "probe_unavailable"},
                                            {"message", "the address probe is down for maintenance"}})));
        view->resize(c.paneWidth, 640);
        dial();
        const QString wanted = c.probeFails
                                   ? QStringLiteral("the server could not tell us our public address: ")
                                   : QStringLiteral("asked ");
        ASSERT_TRUE(waitUntil([&] { return sessions().progress().startsWith(wanted); }));
        ASSERT_NE(view->waiting(), nullptr);
        const auto* label = view->waiting()->findChild<QLabel*>(QStringLiteral("waiting.progress"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), sessions().progress());
        const QMargins margins = view->waiting()->layout()->contentsMargins();
        const int width = c.lineWidth ? c.lineWidth : c.paneWidth - margins.left() - margins.right();
        // The layout settles over as many turns of the loop as the change has levels to climb.
        EXPECT_TRUE(waitUntil([&] {
            return label->width() == width && label->height() >= label->heightForWidth(width);
        })) << label->width()
            << " x " << label->height() << " for " << width << " x " << label->heightForWidth(width);
        EXPECT_EQ(label->height() == label->heightForWidth(QWIDGETSIZE_MAX), c.oneLine) << label->height();
        spawn(sessions().leave(QStringLiteral("cancelled the request")));
        ASSERT_TRUE(waitUntil([&] { return !sessions().viewing(); }));
    }
}

TEST_F(SessionPage, CancelAndLeaveEndTheSessionWithTheirOwnReasons) {
    const struct {
        const char* button;
        std::string reason;
    } cases[] = {{"waiting.cancel", "cancelled the request"}, {"sessionBar.leave", "left the session"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const QString id = dial();
        auto* button = view->findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            const auto session = broker.session(id);
            return session && !session->closeReports.isEmpty();
        }));
        EXPECT_EQ(broker.session(id)->closeReports.first().json.value("reason", ""), c.reason);
        ASSERT_TRUE(waitUntil([&] { return !sessions().viewing(); }));
        // The session has ended: an empty page until the shell shows the rail's page again.
        EXPECT_FALSE(view->bar()->isVisible());
        EXPECT_EQ(view->waiting(), nullptr);
    }
}

TEST_F(SessionPage, WithoutAViewerSessionThePageIsEmptyAndThePaneWaitsWithItsOwnLine) {
    view->refresh();
    EXPECT_FALSE(view->bar()->isVisible());
    EXPECT_EQ(view->waiting(), nullptr);
    EXPECT_EQ(view->remoteScreen(), nullptr);

    ASSERT_TRUE(sessions().progress().isEmpty());
    Waiting waiting(sessions());
    waiting.refresh();
    EXPECT_EQ(textOf(&waiting, "waiting.progress"), QStringLiteral("Waiting for the other machine…"));
}

} // namespace
} // namespace vesk::test

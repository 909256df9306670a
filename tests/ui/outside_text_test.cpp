// Texts that come from outside (the other machine, the server, the core, the inventory's tools) are shown
// as the characters they are: markup in them is never drawn as rich text, nor an image fetched.
#include "far_host.h"
#include "session/viewer_session.h"
#include "ui/session_view.h"
#include "ui/status_view_internal.h"
#include "ui_fixture.h"

#include <QLabel>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// The bold tag and the image reference both change what a label shows if it is drawn as rich text.
// The tests below feed this one string through each outside source and expect it back character
// for character.
const QString kMarkup = QStringLiteral("<b>bold</b><img src=\"x.png\">");

// Every label under root shows plain text, whichever place made it.
void expectOnlyPlainLabels(const QWidget* root) {
    // findChildren searches every level under root, so labels nested inside cards or panes are
    // checked too. The object name printed on a failure shows which label was drawn as rich text.
    for (const QLabel* label : root->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

// findChild returns nullptr when no child has that object name, so the assertion stops the test
// before the label is read. Both checks must pass: a rich-text label could keep the text yet draw
// it, and a stripped label would lose the tags.
void expectShownAsItStands(const QLabel* label, const QString& text) {
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

using OutsideText = UiTest;

TEST_F(OutsideText, TheHostsDesktopNameInTheSessionBar) {
    writeSettings({{"connection", {{"port_range", "0-0"}}}});
    auto controller = started();
    Sessions& sessions = controller->sessions();
    const dev::FakeClient fake = broker.addFakeClient(QStringLiteral("host"));
    QString id;
    // Keeps the id of the last session the broker reports as changed. The waits below use it to
    // look up the broker's side of the session, and they stay false while it is empty.
    QObject::connect(&broker, &dev::DevBroker::sessionChanged,
                     [&](const QString& changed, const QString&) { id = changed; });
    SessionView view(*controller);
    followController(*controller, view);
    view.show();

    spawn(sessions.dial(fake.address));
    // The fake host answers only after the broker knows the session and the viewer has reported at
    // least one candidate. This is the order the rest of the handshake relies on here.
    ASSERT_TRUE(waitUntil([&] { return !id.isEmpty() && broker.session(id)->viewer.candidateReports > 0; }));
    // value("ok", false) counts a missing key as a refusal, so only an explicit true lets the
    // session go on.
    ASSERT_EQ(broker.respondAsHost(id, true).value("ok", false), true);
    // The other machine names its desktop as it likes.
    FarHost far(broker, fake, id, kMarkup, sessionIntervals, 32, 24);

    ASSERT_TRUE(waitUntil([&] { return sessions.phase() == SessionPhase::watching; }, 10s));
    // Refreshes once more after the phase reaches watching, so the bar is read in its watching
    // state.
    view.refresh();
    expectShownAsItStands(view.findChild<QLabel*>(QStringLiteral("sessionBar.desktopName")), kMarkup);
    expectOnlyPlainLabels(&view);

    runAsync(sessions.leave(QStringLiteral("left the session")), 10s);
    // The test waits both for the viewer to stop and for the far host to record an outcome, so the
    // session is closed on both sides before it returns.
    ASSERT_TRUE(waitUntil([&] { return !sessions.viewing() && far.outcome; }, 10s));
}

TEST_F(OutsideText, TheServersWordsInTheWaitingPanesProgressLine) {
    auto controller = started();
    const dev::FakeClient host = broker.addFakeClient(QStringLiteral("desk"));
    // The server's own text of a refusal reaches the progress line.
    broker.script(dev::ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/v1/net/probe"))
                      .always()
                      .doing(dev::ScriptAction::json(
                          500, Json{{"ok", false}, {"error", "boom"}, {"message", kMarkup.toStdString()}})));
    SessionView view(*controller);
    followController(*controller, view);
    view.show();

    Sessions& sessions = controller->sessions();
    spawn(sessions.dial(host.address));
    // The progress line joins a fixed prefix, the status code, the error field and then the
    // message as sent. For the scripted reply that gives "500 boom: " followed by kMarkup.
    const QString line =
        QStringLiteral("the server could not tell us our public address: 500 boom: ") + kMarkup;
    ASSERT_TRUE(waitUntil([&] { return sessions.progress() == line; })) << sessions.progress().toStdString();
    ASSERT_NE(view.waiting(), nullptr);
    expectShownAsItStands(view.findChild<QLabel*>(QStringLiteral("waiting.progress")), line);
    expectOnlyPlainLabels(&view);

    // The result of this wait is not checked; it only gives the leave time to finish.
    spawn(sessions.leave(QStringLiteral("cancelled the request")));
    waitUntil([&] { return !sessions.viewing(); });
}

TEST_F(OutsideText, TheOffersVersionAndArchitectureInTheUpdateCard) {
    broker.script(dev::ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/v1/updates/check"))
                      .always()
                      .doing(dev::ScriptAction::json(200, Json{{"update_available", true},
                                                               {"version", kMarkup.toStdString()},
                                                               {"arch", kMarkup.toStdString()},
                                                               {"notes", kMarkup.toStdString()},
                                                               {"filename", "vesk.run"}})));
    auto app = startedApp();
    const auto* card = find<SectionCard>(app.get(), "updateCard");
    ASSERT_TRUE(card->isVisible());
    // The version goes into the title and the architecture into the subtitle. The notes are not
    // read from a named label here; only the sweep over every label below covers them.
    expectShownAsItStands(card->titleLabel(),
                          QStringLiteral("Vesk Duvodaz ") + kMarkup + QStringLiteral(" is available"));
    expectShownAsItStands(card->subtitleLabel(),
                          QStringLiteral("built for ") + kMarkup +
                              QStringLiteral(" · checked against its published checksum"));
    // And whatever else the Status page shows of the server, the core and the inventory.
    expectOnlyPlainLabels(app.get());
}

} // namespace
} // namespace vesk::test

/*
 * Tests of the status page on the UiTest fixture. Each test first sets up the development broker
 * where it needs to: policy values, the enrolment mode, an update offer or scripted answers. It
 * then starts the root view, finds widgets by object name and checks their texts, visibility and
 * enabled state. The helpers row and shown read an InfoRow's text, or tell whether a named widget
 * is on screen. Some tests drive the controller through buttons, runAsync or manual timer ticks,
 * and wait on its busy or installing state before looking at the page again. installingText is
 * checked on its own, without the fixture.
 */
#include "native/vesk_bridge.h"
#include "ui/elements.h"
#include "ui/status_view.h"
#include "ui/status_view_internal.h"
#include "ui_fixture.h"

#include <QProgressBar>
#include <QPushButton>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// Returns an empty string when no InfoRow of that name exists; find has already failed the test in
// that case.
QString row(const QObject* root, const char* name) {
    const InfoRow* found = find<InfoRow>(root, name);
    return found ? found->text() : QString();
}

// Unlike find, a missing widget counts as not shown and does not fail the test. This lets the
// check cover cards that may never have been built. isVisible also needs every ancestor to be
// shown.
bool shown(const QObject* root, const char* name) {
    const QWidget* widget = root->findChild<QWidget*>(QString::fromLatin1(name));
    return widget && widget->isVisible();
}

using StatusPage = UiTest;

// missingCore makes binding fail. startedApp still returns, because its wait also ends once
// bridgeError is set.
TEST_F(StatusPage, WithTheCoreMissingOnlyTheBridgeDownCardShows) {
    auto app = startedApp(missingCore());
    const auto& error = app->controller().bridgeError();
    ASSERT_TRUE(error);
    const QWidget* down = find<QWidget>(app.get(), "bridgeDown");
    EXPECT_TRUE(down->isVisible());
    EXPECT_EQ(textOf(down, "message"), *error);
    EXPECT_EQ(find<SectionCard>(down, "bridgeDownCard")->titleLabel()->text(),
              QStringLiteral("vesk-core is not loaded"));
    // The looked-for row shows the path the bridge tried to load, so the card names the file that
    // was missing.
    EXPECT_EQ(row(down, "row.lookedFor"), VeskBridge::libraryPath());
    // The hint names the build that makes this platform's core.
#if defined(_WIN32)
    EXPECT_TRUE(textOf(down, "hint").contains(u"cmake --preset windows-release"));
    EXPECT_TRUE(textOf(down, "hint").contains(u"vesk_core.dll"));
#else
    EXPECT_TRUE(textOf(down, "hint").contains(u"cmake --preset release"));
#endif
    // Every other card and the error banner stay hidden. shown tolerates cards that were never
    // created.
    for (const char* card : {"identityCard", "machineCard", "serverCard", "policyCard", "banner.error"})
        EXPECT_FALSE(shown(app.get(), card)) << card;
}

TEST_F(StatusPage, BeforeTheFirstAnswerEveryValueShowsItsDash) {
    // Start-up never ran, so refresh is called by hand to make the page draw from the controller's
    // empty state.
    auto app = makeApp(); // not shown, so not started
    app->shell().refresh();
    const auto* server = find<SectionCard>(app.get(), "serverCard");
    EXPECT_EQ(server->subtitleLabel()->text(), QStringLiteral("not resolved yet"));
    // Every value that the server or enrolment would fill shows a dash. The rows checked after the
    // loop use their own words for the empty case.
    for (const char* name :
         {"row.target", "row.publicHost", "row.apiPort", "row.relayPort", "row.webConsole", "row.environment",
          "row.heartbeat_interval", "row.relay_enabled", "row.auto_accept_timeout", "row.addresses"})
        EXPECT_EQ(row(app.get(), name), QStringLiteral("—")) << name;
    EXPECT_EQ(row(app.get(), "row.address"), QStringLiteral("not enrolled"));
    EXPECT_EQ(row(app.get(), "row.token"), QStringLiteral("none"));
    EXPECT_EQ(row(app.get(), "row.heartbeats"), QStringLiteral("none yet"));
    const auto* displays = find<SectionCard>(app.get(), "displaysCard");
    EXPECT_EQ(displays->titleLabel()->text(), QStringLiteral("Displays (0)"));
    EXPECT_EQ(textOf(app.get(), "displaysNote"), QStringLiteral("No monitors reported."));
    // isVisibleTo(app) is used because the app is not shown, so isVisible would be false for every
    // widget. isVisibleTo tells whether the card would appear once the app is shown.
    EXPECT_FALSE(find<QWidget>(app.get(), "updateCard")->isVisibleTo(app.get()));
    EXPECT_FALSE(find<QWidget>(app.get(), "diderovCard")->isVisibleTo(app.get()));
}

TEST_F(StatusPage, AnEnrolledMachineShowsItsFactsServerAndPolicy) {
    // These are set before start-up, so the first config fetch carries them. The interval 15 shows
    // as "15 s" and false shows as "false".
    broker.setPolicyValue("heartbeat_interval", 15);
    broker.setPolicyValue("relay_enabled", false);
    broker.setPolicyValue("default_quality", "balanced");
    auto app = startedApp();
    ClientController& c = app->controller();
    ASSERT_TRUE(c.enrolled());
    const QString address = QString::fromStdString(c.identity().value("address", ""));

    EXPECT_EQ(row(app.get(), "row.hostName"), QStringLiteral("desk-01"));
    EXPECT_EQ(row(app.get(), "row.os"), QStringLiteral("linux Test OS 1"));
    EXPECT_EQ(row(app.get(), "row.address"), formatAddress(address));
    EXPECT_EQ(row(app.get(), "row.secret"), QStringLiteral("yes (0600 credential file)"));
    EXPECT_EQ(row(app.get(), "row.token"), QStringLiteral("valid"));
    EXPECT_EQ(row(app.get(), "row.registeredWith"), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(row(app.get(), "row.addresses"), QStringLiteral("192.168.1.20"));
    // No heartbeat has been sent yet, because the heartbeat timer is manual and has not ticked.
    EXPECT_EQ(row(app.get(), "row.heartbeats"), QStringLiteral("none yet"));

    // The tick sends one heartbeat. The wait lets its answer arrive and be counted before the row
    // is read.
    ManualTimers::tick(c.heartbeatTimer());
    waitUntil([&] { return c.beats() == 1; });
    EXPECT_EQ(row(app.get(), "row.heartbeats"),
              QStringLiteral("1 (last ") + statusClock(c.lastBeat()) + u')');

    const auto* server = find<SectionCard>(app.get(), "serverCard");
    // The subtitle and the port row take the broker's port, which can differ from run to run.
    EXPECT_EQ(server->subtitleLabel()->text(),
              QStringLiteral("API on http://127.0.0.1:%1/v1/config").arg(broker.port()));
    EXPECT_EQ(row(app.get(), "row.target"), QStringLiteral("development"));
    EXPECT_EQ(row(app.get(), "row.apiPort"), QString::number(broker.port()));

    EXPECT_EQ(row(app.get(), "row.heartbeat_interval"), QStringLiteral("15 s"));
    EXPECT_EQ(row(app.get(), "row.relay_enabled"), QStringLiteral("false"));
    EXPECT_EQ(row(app.get(), "row.default_quality"), QStringLiteral("balanced"));

    const auto* displays = find<SectionCard>(app.get(), "displaysCard");
    EXPECT_EQ(displays->titleLabel()->text(), QStringLiteral("Displays (1)"));
    // The columns come from the fixture's canned inventory: one monitor, marked primary with "*".
    EXPECT_EQ(find<DisplayRow>(app.get(), "display.0")->columns(),
              (QStringList{"0", "HDMI-1", "1920x1080 @ 0,0", "scale 1.0", "0.0 Hz", "32-bit", "*"}));
}

TEST_F(StatusPage, ReDetectAndReCheckWaitWhileAnyOperationRuns) {
    auto app = startedApp();
    ClientController& c = app->controller();
    auto* redetect = find<QPushButton>(app.get(), "redetect");
    auto* recheck = find<QPushButton>(app.get(), "recheck");
    EXPECT_TRUE(redetect->isEnabled());

    // Holding the handshake answer for 300 ms keeps the controller busy long enough to see both
    // buttons disabled.
    slowDown(QStringLiteral("POST"), QStringLiteral("/v1/auth/handshake"), 300ms);
    click(find<QPushButton>(app.get(), "rehandshake"));
    ASSERT_TRUE(c.busy());
    EXPECT_FALSE(redetect->isEnabled());
    EXPECT_FALSE(recheck->isEnabled());
    waitUntil([&] { return !c.busy(); });
    EXPECT_TRUE(redetect->isEnabled());

    click(recheck);
    EXPECT_TRUE(c.busy());
    waitUntil([&] { return !c.busy(); });
    // Two config fetches: the one at start-up and the one the re-check button caused.
    EXPECT_EQ(broker.requests(QStringLiteral("GET"), QStringLiteral("/v1/config")).size(), 2);
}

TEST_F(StatusPage, BannersShowTheControllersErrorAndNotice) {
    // With a key required, start-up cannot enrol on its own, so the controller holds an error that
    // the error banner shows.
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K")});
    auto app = startedApp();
    const auto* error = find<Banner>(app.get(), "banner.error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), *app->controller().error());
    EXPECT_FALSE(find<Banner>(app.get(), "banner.notice")->isVisible());

    // Enrolling with the accepted key "K" clears the error and posts the notice in its place.
    runAsync(app->controller().enrol(QStringLiteral("K")));
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(find<Banner>(app.get(), "banner.notice")->text().startsWith(QStringLiteral("Enrolled as ")));
}

// Zero means nothing has arrived yet. Other fractions show as a whole percent: 0.125 gives 12.5,
// shown as 13; 0.994 gives 99.4, shown as 99.
TEST(UpdateProgress, TextsFollowTheFraction) {
    EXPECT_EQ(installingText(0), QStringLiteral("Contacting the server…"));
    EXPECT_EQ(installingText(0.125), QStringLiteral("Installing… 13%"));
    EXPECT_EQ(installingText(0.5), QStringLiteral("Installing… 50%"));
    EXPECT_EQ(installingText(0.994), QStringLiteral("Installing… 99%"));
    EXPECT_EQ(installingText(1), QStringLiteral("Installing… 100%"));
}

TEST_F(StatusPage, AnOfferShowsItsFactsAndAMandatoryOneCannotWait) {
    dev::UpdateOffer offer;
    offer.version = QStringLiteral("0.2.0");
    offer.filename = QStringLiteral("vesk-0.2.0.run");
    offer.notes = QStringLiteral("Faster screens.");
    offer.arch = QStringLiteral("x86_64");
    // The package is 1048575 bytes. Divided by 1024 that is 1023.999, which the subtitle shows as
    // 1024 KB.
    offer.package = QByteArray(1048575, 'x');
    broker.setUpdateOffer(offer);
    auto app = startedApp();
    const auto* card = find<SectionCard>(app.get(), "updateCard");
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Vesk Duvodaz 0.2.0 is available"));
    EXPECT_EQ(card->subtitleLabel()->text(),
              QStringLiteral("built for x86_64 · 1024 KB · checked against its published checksum"));
    EXPECT_EQ(textOf(card, "notes"), QStringLiteral("Faster screens."));
    EXPECT_TRUE(find<QPushButton>(card, "later")->isVisible());

    // An offer that names neither architecture nor size, as a server may send it.
    broker.script(dev::ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/v1/updates/check"))
                      .doing(dev::ScriptAction::json(200, Json{{"update_available", true},
                                                               {"version", "0.2.1"},
                                                               {"filename", "vesk-0.2.1.run"},
                                                               {"mandatory", true}})));
    // The scripted answer has no arch and no size, so those parts drop out of the subtitle.
    // Because it is mandatory, "required by the administrator" is added and the later button is
    // hidden.
    runAsync(app->controller().updates().check());
    EXPECT_EQ(card->subtitleLabel()->text(),
              QStringLiteral("checked against its published checksum · required by the administrator"));
    EXPECT_FALSE(find<QPushButton>(card, "later")->isVisible());
    EXPECT_TRUE(find<QPushButton>(card, "installNow")->isVisible());
}

TEST_F(StatusPage, WhileAnInstallationContactsTheServerTheBarRunsAndTheButtonsWait) {
    dev::UpdateOffer offer;
    offer.version = QStringLiteral("0.2.0");
    offer.filename = QStringLiteral("vesk-0.2.0.run");
    offer.package = QByteArray("#!/bin/sh\n");
    broker.setUpdateOffer(offer);
    auto app = startedApp();
    // The download answer is held for 400 ms and then fails with 500. This gives the test a window
    // in which the install is still contacting the server.
    broker.script(dev::ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/downloads/vesk-0.2.0.run"))
                      .after(400ms)
                      .doing(dev::ScriptAction::answer(500, "{}")));

    click(find<QPushButton>(app.get(), "installNow"));
    ClientController& c = app->controller();
    // Installing starts asynchronously after the click, so the test waits for it before reading
    // the card.
    waitUntil([&] { return c.updates().installing(); });
    const auto* card = find<QWidget>(app.get(), "updateCard");
    EXPECT_EQ(textOf(card, "progressText"), QStringLiteral("Contacting the server…"));
    // A maximum of 0 turns the QProgressBar into a busy indicator with no fraction.
    EXPECT_EQ(find<QProgressBar>(card, "progress")->maximum(), 0); // runs without a fraction
    EXPECT_FALSE(find<QPushButton>(card, "installNow")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(card, "later")->isEnabled());

    // After the 500 the installation ends with an error, which the card shows. installNow is
    // enabled again so the install can be retried.
    waitUntil([&] { return !c.updates().installing(); });
    ASSERT_TRUE(c.updates().error());
    EXPECT_EQ(textOf(card, "updateError"), *c.updates().error());
    EXPECT_TRUE(find<QPushButton>(card, "installNow")->isEnabled());
}

} // namespace
} // namespace vesk::test

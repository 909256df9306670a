/*
 * Drives the About page through a client controller in three states: the core fails to load, the
 * machine is not enrolled, and the machine is enrolled while an update check runs and ends. Each
 * test builds the view for its controller, links the two through followController, then reads each
 * InfoRow's text by object name and checks the update button's label and whether it is enabled.
 * The enrolled test delays the broker's check endpoint so the in-flight state can be seen before
 * the controller reports the check done.
 */
#include "page_fixture.h"
#include "system/inventory_platform.h"
#include "ui/about_view.h"
#include "ui/elements.h"

#include <QDir>
#include <QPushButton>
#include <QTest>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

class AboutViewTest : public PageTest {
protected:
    // findChild is dereferenced without a check, so a misspelled row name crashes the test rather
    // than failing it.
    QString row(const char* name) { return view->findChild<InfoRow*>(QString::fromLatin1(name))->text(); }
    QPushButton* check() { return view->findChild<QPushButton*>(QStringLiteral("checkForUpdates")); }
    void show(ClientController& controller) {
        view = std::make_unique<AboutView>(controller);
        followController(controller, *view);
        view->resize(900, 700);
        view->show();
    }

    std::unique_ptr<AboutView> view;
};

TEST_F(AboutViewTest, WithoutTheCoreThePageStillDraws) {
    // The bridge factory throws, so start() ends without a core. The version and protocol rows are
    // still shown, and every row that needs the core shows "—".
    auto controller = makeController([]() -> VeskBridge& {
        throw VeskBridgeException(QStringLiteral("load_failed"), QStringLiteral("gone"));
    });
    show(*controller);
    runAsync(controller->start());

    EXPECT_EQ(row("clientVersion"), QStringLiteral("0.1.8"));
    EXPECT_EQ(row("protocol"), QStringLiteral("3.8 (RFB)"));
    EXPECT_EQ(row("nativeBridge"), QStringLiteral("not loaded"));
    EXPECT_EQ(row("lastUpdateCheck"), QStringLiteral("not since this started"));
    for (const char* name :
         {"corePackage", "corePlatform", "configDir", "dataDir", "logDir", "settingsFile", "identityFile"})
        EXPECT_EQ(row(name), QStringLiteral("—")) << name;
    EXPECT_EQ(check()->text(), QStringLiteral("Check for updates"));
    EXPECT_FALSE(check()->isEnabled());
    saveScreenshot(*view, QStringLiteral("about-not-loaded"));
}

TEST_F(AboutViewTest, AMachineThatIsNotEnrolledCannotStartACheck) {
    // The broker now demands an enrollment key, which started() does not supply, so the controller
    // starts unenrolled and the check button stays disabled.
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("the-key")});
    auto controller = started();
    ASSERT_FALSE(controller->enrolled());
    show(*controller);

    EXPECT_EQ(row("nativeBridge"), QStringLiteral("abi 2"));
    EXPECT_EQ(row("corePackage"),
              QString::fromStdString(controller->hello()["name"].get<std::string>() + " " +
                                     controller->hello()["version"].get<std::string>()));
    // The platform row begins with the build's OS family followed by a space.
    EXPECT_TRUE(row("corePlatform").startsWith(QLatin1String(system::kOsFamily) + u' '));
    EXPECT_EQ(row("settingsFile"),
              QDir::toNativeSeparators(
                  QDir(configFolderUnder(home.path())).filePath(QStringLiteral("settings.json"))));
    EXPECT_EQ(row("lastUpdateCheck"), QStringLiteral("not since this started"));
    EXPECT_FALSE(controller->updates().checking());
    EXPECT_FALSE(check()->isEnabled());
}

TEST_F(AboutViewTest, ACheckShowsAsCheckingAndThenTheTimeItEnded) {
    auto controller = started();
    ASSERT_TRUE(controller->enrolled());
    show(*controller);
    ASSERT_TRUE(check()->isEnabled());

    // A fixed wall clock makes the finish time that the page shows predictable.
    clock.setUnixMilliseconds(QDateTime(QDate(2026, 3, 7), QTime(8, 5, 42)).toMSecsSinceEpoch());
    // Holding the check endpoint for 300 ms before passing it through keeps the check in flight
    // long enough to see "Checking…" and the disabled button.
    broker.script(dev::ScriptRule::on(QStringLiteral("/v1/updates/check"))
                      .after(300ms)
                      .doing(dev::ScriptAction::passThrough()));
    QTest::mouseClick(check(), Qt::LeftButton);

    EXPECT_EQ(check()->text(), QStringLiteral("Checking…"));
    EXPECT_FALSE(check()->isEnabled());
    saveScreenshot(*view, QStringLiteral("about-checking"));
    ASSERT_TRUE(runUntil([&] { return !controller->updates().checking(); }));

    // The time shown is the set clock's time to the minute, with the seconds dropped.
    EXPECT_EQ(row("lastUpdateCheck"), QStringLiteral("2026-03-07 08:05"));
    EXPECT_EQ(check()->text(), QStringLiteral("Check for updates"));
    EXPECT_TRUE(check()->isEnabled());
    saveScreenshot(*view, QStringLiteral("about-checked"));
}

} // namespace
} // namespace vesk::test

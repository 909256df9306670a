/*
 * Tests the application shell: the address chip's rule for showing an address, the root view
 * starting its controller once on first show, and the rail choosing pages and titles. They also
 * cover the link pill's states and the session page taking over while a machine is dialled.
 * CountedPages stands in for the real pages through ShellPages factories, so tests can count
 * builds and refreshes. Other tests use the product's own pages.
 */
#include "state/sessions.h"
#include "system/diagnostics.h"
#include "ui/about_view.h"
#include "ui/elements.h"
#include "ui/settings_view.h"
#include "ui/status_view.h"
#include "ui_fixture.h"

#include <QLabel>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// Pages that count how often each was built and refreshed.
struct CountedPages {
    // Indexed in rail order (status, settings, about, session), matching the factories below. All
    // four pages add to the single refresh count.
    int built[4] = {};
    int refreshes = 0;

    ShellPages pages() {
        // Each factory builds a bare named widget marked countedPage, so a search of the app can
        // tell live counted pages from other widgets. The refresh callback captures this, so the
        // CountedPages must outlive the app; the tests declare it first for that reason.
        auto make = [this](int index, const char* name) {
            return [this, index, name](ClientController&, QWidget* parent) {
                ++built[index];
                auto* page = new QWidget(parent);
                page->setObjectName(QString::fromLatin1(name));
                page->setProperty("countedPage", true);
                return ShellPage{page, [this]() { ++refreshes; }};
            };
        };
        return ShellPages{make(0, "status"), make(1, "settings"), make(2, "about"), make(3, "session")};
    }
};

QString pill(const VeskApp& app) {
    return find<LinkPill>(&app, "linkPill")->text();
}

QString chip(const VeskApp& app) {
    return find<AddressChip>(&app, "addressChip")->text();
}

using Shell = UiTest;

// ownAddress gives an address only when registered is the Json boolean true. A missing key, false,
// the text "true", the number 1 and a non-object all give none, and the chip then reads not
// enrolled. A shown address is split into three groups of three digits.
TEST(ShellChip, OnlyTheBooleanTrueOfRegisteredShowsTheAddress) {
    const Json address{{"address", "123456789"}};
    for (const Json& identity : {address, Json{{"registered", false}, {"address", "123456789"}},
                                 Json{{"registered", "true"}, {"address", "123456789"}},
                                 Json{{"registered", 1}, {"address", "123456789"}}, Json::array()}) {
        EXPECT_EQ(ownAddress(identity), std::nullopt) << identity.dump();
        AddressChip chip(ownAddress(identity));
        EXPECT_EQ(chip.text(), QStringLiteral("not enrolled")) << identity.dump();
    }
    AddressChip chip(ownAddress(Json{{"registered", true}, {"address", "123456789"}}));
    EXPECT_EQ(chip.text(), QStringLiteral("123 456 789"));
}

// Building the app installs its diagnostics as current, but start-up waits for the first show. A
// second show after a hide must not start the controller again, which the single config request
// proves. Destroying the app clears the current diagnostics.
TEST_F(Shell, TheRootViewStartsItsControllerWhenFirstShownAndDisposesItWhenGone) {
    auto app = makeApp();
    ClientController& controller = app->controller();
    EXPECT_EQ(Diagnostics::current(), &controller.diagnostics());
    settle();
    EXPECT_EQ(controller.bridge(), nullptr); // not shown, not started
    app->show();
    waitUntil([&] { return controller.sessions().poll() != nullptr; });
    EXPECT_TRUE(controller.enrolled());
    app->hide();
    app->show(); // started once only
    settle();
    EXPECT_EQ(broker.requests(QStringLiteral("GET"), QStringLiteral("/v1/config")).size(), 1);
    app.reset();
    EXPECT_EQ(Diagnostics::current(), nullptr);
}

// Leaving status and coming back builds that page a second time, while settings was built only
// once. Only the page shown remains in the widget tree, so each page is destroyed when the rail
// moves on.
TEST_F(Shell, TheRailChoosesThePageAndTheTitleAndEachVisitBuildsThePageAfresh) {
    CountedPages counted;
    auto app = startedApp({}, counted.pages());
    VeskShell& shell = app->shell();
    EXPECT_EQ(textOf(app.get(), "appBar.title"), QStringLiteral("Status"));
    EXPECT_EQ(shell.page()->objectName(), QStringLiteral("status"));
    EXPECT_GT(counted.refreshes, 0);

    click(find<QAbstractButton>(app.get(), "rail.settings"));
    EXPECT_EQ(textOf(app.get(), "appBar.title"), QStringLiteral("Settings"));
    EXPECT_EQ(shell.page()->objectName(), QStringLiteral("settings"));
    click(find<QAbstractButton>(app.get(), "rail.about"));
    EXPECT_EQ(textOf(app.get(), "appBar.title"), QStringLiteral("About"));
    click(find<QAbstractButton>(app.get(), "rail.status"));
    settle();
    EXPECT_EQ(shell.page()->objectName(), QStringLiteral("status"));
    EXPECT_EQ(counted.built[0], 2);
    EXPECT_EQ(counted.built[1], 1);
    // Only the page shown lives.
    const auto pages = app->findChildren<QWidget*>();
    EXPECT_EQ(std::count_if(pages.begin(), pages.end(),
                            [](QWidget* w) { return w->property("countedPage").toBool(); }),
              1);
}

TEST_F(Shell, TheProductsPagesAreTheStatusSettingsAndAboutViews) {
    auto app = startedApp();
    EXPECT_NE(qobject_cast<StatusView*>(app->shell().page()), nullptr);
    click(find<QAbstractButton>(app.get(), "rail.settings"));
    EXPECT_NE(qobject_cast<SettingsView*>(app->shell().page()), nullptr);
    click(find<QAbstractButton>(app.get(), "rail.about"));
    EXPECT_NE(qobject_cast<AboutView*>(app->shell().page()), nullptr);
}

// Busy overrides the link. The slowed config request keeps selectTarget running long enough to see
// checking… in amber. Once the broker is closed, the next selection ends unreachable.
TEST_F(Shell, ThePillReadsCheckingWhileTheControllerIsBusyWhateverTheLink) {
    auto app = startedApp();
    ClientController& controller = app->controller();
    ASSERT_EQ(controller.link(), LinkStatus::reachable);
    EXPECT_EQ(pill(*app), QStringLiteral("server online"));

    slowDown(QStringLiteral("GET"), QStringLiteral("/v1/config"), 300ms);
    spawn(controller.selectTarget());
    ASSERT_TRUE(controller.busy());
    EXPECT_EQ(pill(*app), QStringLiteral("checking…"));
    EXPECT_EQ(find<LinkPill>(app.get(), "linkPill")->property("pill").toString(), QStringLiteral("amber"));
    waitUntil([&] { return !controller.busy(); });
    EXPECT_EQ(pill(*app), QStringLiteral("server online"));

    broker.close();
    runAsync(controller.selectTarget());
    EXPECT_EQ(pill(*app), QStringLiteral("server unreachable"));
}

TEST_F(Shell, TheChipShowsTheFormattedAddressOnlyForAnEnrolledMachine) {
    // Before start-up the pill reads unknown and the chip not enrolled. When an enrolment key is
    // required, start-up leaves the machine unenrolled until enrol succeeds. The nine-digit
    // address then shows with two spaces.
    auto before = makeApp();
    EXPECT_EQ(pill(*before), QStringLiteral("unknown"));
    EXPECT_EQ(chip(*before), QStringLiteral("not enrolled")); // registered false, before start-up
    before.reset();

    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K")});
    auto app = startedApp();
    EXPECT_FALSE(app->controller().enrolled());
    EXPECT_EQ(chip(*app), QStringLiteral("not enrolled"));

    runAsync(app->controller().enrol(QStringLiteral("K")));
    const std::string address = app->controller().identity().value("address", "");
    ASSERT_EQ(address.size(), 9u);
    EXPECT_EQ(chip(*app), formatAddress(QString::fromStdString(address)));
    EXPECT_EQ(chip(*app).count(u' '), 2);
}

// Dialling puts the session page in place whatever the rail shows. Clicking About changes the
// title and the selection but not the page. Once the session ends, the shell shows the page the
// rail chose in the meantime, about at index 2.
TEST_F(Shell, TheSessionViewTakesThePageWhileDiallingWhateverTheRailShows) {
    CountedPages counted;
    auto app = startedApp({}, counted.pages());
    const dev::FakeClient host = broker.addFakeClient(QStringLiteral("desk"));
    Sessions& sessions = app->controller().sessions();

    spawn(sessions.dial(host.address));
    ASSERT_EQ(sessions.phase(), SessionPhase::dialling);
    settle();
    EXPECT_EQ(app->shell().page()->objectName(), QStringLiteral("session"));

    click(find<QAbstractButton>(app.get(), "rail.about"));
    EXPECT_EQ(textOf(app.get(), "appBar.title"), QStringLiteral("About"));
    EXPECT_EQ(app->shell().page()->objectName(), QStringLiteral("session"));
    EXPECT_EQ(app->shell().selectedIndex(), 2);

    spawn(sessions.leave(QStringLiteral("cancelled the request")));
    waitUntil([&] { return !watchesAnother(sessions.phase()); });
    settle();
    EXPECT_EQ(app->shell().page()->objectName(), QStringLiteral("about"));
}

} // namespace
} // namespace vesk::test

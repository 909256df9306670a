/*
 * Tests the Status page's two session cards: the Diderov card, which dials an address and lists
 * recent peers, and the Sharing card, which lists incoming requests and then the share in
 * progress. The text helpers behind the cards are called directly with hand-made JSON. The UI
 * tests start the app against the development broker and script its replies, such as the session
 * history or a refused answer. They then click buttons or type into fields, wait on the Sessions
 * state and settle before reading labels. The fixture gives each test a free listening port and
 * can fake a history in which this machine is the host.
 */
#include "state/address.h"
#include "state/sessions.h"
#include "ui/status_view_internal.h"
#include "ui_fixture.h"

#include <QPointer>
#include <QPushButton>
#include <QTcpServer>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using dev::ScriptAction;
using dev::ScriptRule;

// This is the banner text expected whenever an address is refused before any request is sent.
const char* const kBadAddress = "A Vesk address is 9 to 12 digits and cannot start with 0.";

// met joins transport and status with " · " and skips either one when it is empty or null. It
// falls back to "last met here" only when neither is left.
TEST(DiderovCardText, TheSecondLineOfARecentEntry) {
    EXPECT_EQ(DiderovCard::met(Json::object()), QStringLiteral("last met here"));
    EXPECT_EQ(DiderovCard::met(Json{{"transport", ""}, {"status", nullptr}}),
              QStringLiteral("last met here"));
    EXPECT_EQ(DiderovCard::met(Json{{"transport", "relay"}}), QStringLiteral("relay"));
    EXPECT_EQ(DiderovCard::met(Json{{"status", "closed"}}), QStringLiteral("closed"));
    EXPECT_EQ(DiderovCard::met(Json{{"transport", "direct"}, {"status", "closed"}}),
              QStringLiteral("direct · closed"));
}

TEST(SharingCardText, TheRowsOfARequest) {
    // A nine-digit address is grouped in threes, "123456789" becoming "123 456 789", while the
    // ten-digit one stays ungrouped. The name comes first, with the address in parentheses, only
    // when it is non-empty. Numbers are written out as text, and a viewer that is not an object
    // gives an empty string.
    EXPECT_EQ(SharingCard::nameOf(Json{{"viewer", {{"name", "Ada"}, {"address", "123456789"}}}}),
              QStringLiteral("Ada (123 456 789)"));
    EXPECT_EQ(SharingCard::nameOf(Json{{"viewer", {{"address", "123456789"}}}}),
              QStringLiteral("123 456 789"));
    EXPECT_EQ(SharingCard::nameOf(Json{{"viewer", {{"name", ""}, {"address", "1234567890"}}}}),
              QStringLiteral("1234567890"));
    EXPECT_EQ(SharingCard::nameOf(Json{{"viewer", "not a map"}}), QString());
    EXPECT_EQ(SharingCard::nameOf(Json::object()), QString());
    EXPECT_EQ(SharingCard::nameOf(Json{{"viewer", {{"name", 7}, {"address", 123456789}}}}),
              QStringLiteral("7 (123 456 789)"));

    // Only a positive integer display_index names a monitor. Zero, a missing key, a string, a
    // fraction and a negative number all fall back to the whole-machine wording.
    EXPECT_EQ(SharingCard::wants(Json{{"display_index", 2}}), QStringLiteral("wants monitor 2"));
    for (const Json& request : {Json{{"display_index", 0}}, Json::object(), Json{{"display_index", "2"}},
                                Json{{"display_index", 2.5}}, Json{{"display_index", -1}}})
        EXPECT_EQ(SharingCard::wants(request), QStringLiteral("wants to see this machine")) << request.dump();
}

TEST(SharingCardText, TheSubtitleOfAShare) {
    // An empty transport reads as "the session", and the flag chooses between watch-only and
    // taking input.
    EXPECT_EQ(sharingSubtitle(QString(), false),
              QStringLiteral("Dideroved over the session; the viewer can only watch."));
    EXPECT_EQ(sharingSubtitle(QStringLiteral("relay"), true),
              QStringLiteral("Dideroved over relay; this machine also takes input."));
}

class SessionCards : public UiTest {
protected:
    SessionCards() {
        // The host's listening port: a free one, so that tests running side by side do not meet.
        QTcpServer probe;
        // Listening on loopback without a port lets the system pick a free one. Its number is read
        // and the probe is closed, and the range written to the settings is that single port, as
        // in "port-port".
        probe.listen(QHostAddress::LocalHost);
        const std::string port = std::to_string(probe.serverPort());
        probe.close();
        writeSettings(Json{{"connection", {{"port_range", port + "-" + port}}}});
    }

    // The session history the server answers, as it would list these sessions with this machine as host.
    void history(const QString& own, const Json& peers) {
        // Each peer becomes one session with this machine's address as host and the peer's as
        // viewer. Only transport, status and started_at are copied, and only when the peer has
        // them. The rule answers every GET of the history with this list.
        Json sessions = Json::array();
        for (const Json& peer : peers) {
            Json session{{"host", {{"address", own.toStdString()}}},
                         {"viewer", {{"address", peer["address"]}}}};
            for (const char* key : {"transport", "status", "started_at"})
                if (peer.contains(key)) session[key] = peer[key];
            sessions.push_back(session);
        }
        broker.script(ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/v1/sessions/history"))
                          .always()
                          .doing(ScriptAction::json(200, Json{{"sessions", sessions}})));
    }

    static QString own(const ClientController& c) {
        // Gives an empty string when the identity has no address.
        return QString::fromStdString(c.identity().value("address", ""));
    }
};

TEST_F(SessionCards, NeitherCardShowsForAMachineThatIsNotEnrolled) {
    // The broker requires an enrollment key, so the machine stays unenrolled: both session cards
    // must stay hidden while the identity card shows.
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K")});
    auto app = startedApp();
    EXPECT_FALSE(find<QWidget>(app.get(), "diderovCard")->isVisible());
    EXPECT_FALSE(find<QWidget>(app.get(), "sharingCard")->isVisible());
    EXPECT_TRUE(find<QWidget>(app.get(), "identityCard")->isVisible());
}

TEST_F(SessionCards, TheRecentListDialsAnEntryAndShowsItInTheField) {
    auto app = startedApp();
    ClientController& c = app->controller();
    // The three peers give the three forms of met: transport only, transport with status, and
    // neither.
    history(own(c),
            Json::array({Json{{"address", "123456789"}, {"transport", "relay"}},
                         Json{{"address", "1234567890"}, {"status", "closed"}, {"transport", "direct"}},
                         Json{{"address", "987654321"}}}));
    // runAsync waits for the refresh, so the recent rows exist before they are looked up.
    runAsync(c.sessions().refreshRecent());
    const auto* card = find<DiderovCard>(app.get(), "diderovCard");
    const QWidget* first = find<QWidget>(card, "recent.0");
    EXPECT_EQ(textOf(first, "title"), QStringLiteral("123 456 789"));
    EXPECT_EQ(textOf(first, "subtitle"), QStringLiteral("relay"));
    EXPECT_EQ(textOf(find<QWidget>(card, "recent.1"), "title"), QStringLiteral("1234567890"));
    EXPECT_EQ(textOf(find<QWidget>(card, "recent.1"), "subtitle"), QStringLiteral("direct · closed"));
    EXPECT_EQ(textOf(find<QWidget>(card, "recent.2"), "subtitle"), QStringLiteral("last met here"));
    EXPECT_FALSE(find<QLabel>(card, "noRecent")->isVisible());

    // The QPointer turns null if the field is destroyed after the click, and the check then skips
    // reading its text.
    QPointer<QLineEdit> field = find<TextField>(card, "addressField")->edit();
    click(find<QPushButton>(first, "dial"));
    if (field) {
        EXPECT_EQ(field->text(), QStringLiteral("123456789"));
    }
    waitUntil([&] {
        return !broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/sessions/request")).isEmpty();
    });
    // The request carries the nine digits without the spaces the row's title shows.
    EXPECT_EQ(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/sessions/request"))
                  .first()
                  .json()["address"],
              "123456789");
    // The leave is started only after the phase has moved on from dialling.
    waitUntil([&] { return c.sessions().phase() != SessionPhase::dialling; });
    spawn(c.sessions().leave(QStringLiteral("cancelled the request")));
}

TEST_F(SessionCards, AnEmptyOrMalformedAddressIsRefusedByTheSessionListAtOnce) {
    auto app = startedApp();
    const auto* card = find<DiderovCard>(app.get(), "diderovCard");
    EXPECT_TRUE(find<QLabel>(card, "noRecent")->isVisible());
    EXPECT_EQ(textOf(card, "noRecent"), QStringLiteral("No machine has been dialled from here yet."));
    QLineEdit* field = find<TextField>(card, "addressField")->edit();

    // With an empty field, dialling is refused at once: the banner shows the rule and the field
    // stays empty.
    click(find<QPushButton>(card, "dial"));
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(find<Banner>(app.get(), "banner.sessionError")->text(), QString::fromLatin1(kBadAddress));

    // A malformed address sent with Enter keeps the Status page and the typed text, and still
    // sends no session request.
    type(field, QStringLiteral("12ab"));
    enter(field);
    settle();
    EXPECT_EQ(app->shell().pageShown(), VeskShell::Page::status);
    EXPECT_EQ(field->text(), QStringLiteral("12ab"));
    EXPECT_EQ(find<Banner>(app.get(), "banner.sessionError")->text(), QString::fromLatin1(kBadAddress));
    EXPECT_TRUE(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/sessions/request")).isEmpty());
}

TEST_F(SessionCards, RequestsAreListedAndAnswered) {
    auto app = startedApp();
    ClientController& c = app->controller();
    const auto ada = broker.addFakeClient(QStringLiteral("Ada"));
    const auto bob = broker.addFakeClient(QStringLiteral("Bob"));
    // Ada asks for monitor 2 and Bob names no display, which gives the two forms of wants.
    broker.requestSession(ada.address, own(c), 2);
    broker.requestSession(bob.address, own(c));
    runAsync(c.sessions().refresh());

    const auto* card = find<SharingCard>(app.get(), "sharingCard");
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Waiting for your answer"));
    EXPECT_EQ(card->subtitleLabel()->text(),
              QStringLiteral("Nothing is visible to anyone until Accept is pressed."));
    const QWidget* first = find<QWidget>(card, "request.0");
    EXPECT_EQ(textOf(first, "name"), QStringLiteral("Ada (") + formatAddress(ada.address) + u')');
    EXPECT_EQ(textOf(first, "wants"), QStringLiteral("wants monitor 2"));
    EXPECT_EQ(textOf(find<QWidget>(card, "request.1"), "wants"), QStringLiteral("wants to see this machine"));
    EXPECT_TRUE(find<QPushButton>(first, "accept")->isEnabled());

    // Declining Bob leaves one pending request; Ada stays at index 0 and no request.1 row remains.
    click(find<QPushButton>(find<QWidget>(card, "request.1"), "decline"));
    waitUntil([&] { return c.sessions().pending().size() == 1; });
    settle();
    EXPECT_EQ(textOf(find<QWidget>(card, "request.0"), "name"),
              QStringLiteral("Ada (") + formatAddress(ada.address) + u')');
    EXPECT_EQ(card->findChild<QWidget*>(QStringLiteral("request.1")), nullptr);

    // Accepted, the share takes the card's place and the other requests are not listed.
    broker.requestSession(bob.address, own(c));
    runAsync(c.sessions().refresh());
    click(find<QPushButton>(find<QWidget>(card, "request.0"), "accept"));
    waitUntil([&] { return c.sessions().hosting() != nullptr; });
    settle();
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("You are sharing this screen"));
    EXPECT_EQ(card->subtitleLabel()->text(),
              QStringLiteral("Dideroved over the session; this machine also takes input."));
    EXPECT_FALSE(find<QWidget>(card, "requests")->isVisible());
    EXPECT_TRUE(find<InfoRow>(card, "row.from")->isVisible());
    EXPECT_EQ(find<InfoRow>(card, "row.from")->text(), QStringLiteral("—"));

    click(find<QPushButton>(card, "stopSharing"));
    waitUntil([&] { return c.sessions().hosting() == nullptr; });
    settle();
    // After the share stops, Bob's request is still pending, so the card goes back to waiting for
    // an answer.
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Waiting for your answer"));
}

TEST_F(SessionCards, WhileAnAcceptanceIsOnItsWayNothingCanBeAnsweredOrDialled) {
    auto app = startedApp();
    ClientController& c = app->controller();
    broker.requestSession(broker.addFakeClient(QStringLiteral("Ada")).address, own(c));
    broker.requestSession(broker.addFakeClient(QStringLiteral("Bob")).address, own(c));
    runAsync(c.sessions().refresh());
    const auto* card = find<SharingCard>(app.get(), "sharingCard");
    QList<QPointer<QPushButton>> buttons;
    for (const char* row : {"request.0", "request.1"})
        for (const char* name : {"accept", "decline"})
            buttons << find<QPushButton>(find<QWidget>(card, row), name);
    buttons << find<QPushButton>(find<DiderovCard>(app.get(), "diderovCard"), "dial");
    // A button that has been destroyed counts as disabled, so a row rebuilt mid-answer cannot pass
    // as enabled.
    const auto enabled = [&] {
        QList<bool> states;
        for (const auto& button : buttons)
            states << (button && button->isEnabled());
        return states;
    };
    const QList<bool> allEnabled(buttons.size(), true);
    ASSERT_EQ(enabled(), allEnabled);
    // What the cards show at each announcement while the answer is on its way (the shell has refreshed
    // them by the time this runs).
    QList<QList<bool>> whileAccepting;
    QObject::connect(&c, &ClientController::changed, [&] {
        if (c.sessions().phase() == SessionPhase::accepting) whileAccepting << enabled();
    });

    // Refused by the server: everything is as it was.
    refuseNextAnswer();
    click(buttons[0]);
    waitUntil([&] { return c.sessions().phase() != SessionPhase::accepting; });
    settle();
    EXPECT_EQ(enabled(), allEnabled);
    EXPECT_EQ(c.sessions().pending().size(), 2u);

    click(buttons[0]);
    waitUntil([&] { return c.sessions().hosting() != nullptr; });
    // At least two announcements fell in the accepting phase, and at each one all four answer
    // buttons and the dial button were disabled.
    ASSERT_GE(whileAccepting.size(), 2);
    for (const QList<bool>& states : whileAccepting)
        EXPECT_EQ(states, QList<bool>(buttons.size(), false));
    runAsync(c.sessions().stopSharing());
    waitUntil([&] { return c.sessions().hosting() == nullptr; });
}

} // namespace
} // namespace vesk::test

/*
 * Drives the identity card on the status page through an app started against the development
 * broker. Each test sets the broker's enrolment mode or policy before startedApp, so the first
 * state the app reaches already reflects it. The tests type, click and press Enter as a user
 * would, then wait on the controller's busy or enrolled flags and settle before reading widget
 * text. The broker's request counts show whether a check in the dialog stopped a request before it
 * was sent.
 */
#include "state/address.h"
#include "ui/status_view_internal.h"
#include "ui_fixture.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QToolButton>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// Finds one face of the identity card, "identity.notEnrolled" or "identity.enrolled", by object
// name. It returns a const pointer because the tests only read from it.
const SectionCard* face(const QObject* root, const char* name) {
    return find<SectionCard>(root, name);
}

// Reads the address out of the controller's identity JSON. If the identity has no "address" key,
// this gives an empty string instead of throwing.
QString addressOf(const ClientController& c) {
    return QString::fromStdString(c.identity().value("address", ""));
}

using Identity = UiTest;

// The key's source string is mapped to words: "vault", the environment variable's name, and a file
// path each get their own phrase.
TEST(KeySource, WordsForWhereTheKeyCameFrom) {
    EXPECT_EQ(keySourceText(QStringLiteral("vault")), QStringLiteral("from the last enrolment"));
    EXPECT_EQ(keySourceText(QStringLiteral("VESK_ENROLLMENT_KEY")), QStringLiteral("given to this process"));
    EXPECT_EQ(keySourceText(QStringLiteral("/etc/vadevizedev/enrollment.key")),
              QStringLiteral("installed on this machine"));
}

// The broker requires a key and accepts only "K-1", so startup leaves the machine not enrolled.
// The not-enrolled face is shown and the enrolled face is hidden.
TEST_F(Identity, AServerThatWantsAKeyAsksForItAndABlankKeyCannotBePressed) {
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K-1")});
    auto app = startedApp();
    ClientController& c = app->controller();
    const auto* notEnrolled = face(app.get(), "identity.notEnrolled");
    ASSERT_TRUE(notEnrolled->isVisible());
    EXPECT_FALSE(face(app.get(), "identity.enrolled")->isVisible());
    EXPECT_EQ(notEnrolled->titleLabel()->text(), QStringLiteral("This server wants an enrolment key"));
    EXPECT_EQ(
        notEnrolled->subtitleLabel()->text(),
        QStringLiteral("Registration is switched off for machines that arrive without one, so paste the key "
                       "your administrator gave you into the field below. The one asking is ") +
            c.serverLabel() + u'.');
    EXPECT_EQ(find<QLabel>(notEnrolled, "fieldLabel")->text(), QStringLiteral("Enrolment key"));
    EXPECT_EQ(textOf(notEnrolled, "reachability"), c.serverLabel() + QStringLiteral(" is reachable"));

    // The key is typed into a password field, and the key button starts out disabled.
    auto* key = find<TextField>(notEnrolled, "keyField")->edit();
    auto* withKey = find<QPushButton>(notEnrolled, "enrolWithKey");
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(withKey->isEnabled());
    // A field holding only three spaces keeps the key button disabled, just like an empty field.
    type(key, QStringLiteral("   "));
    EXPECT_FALSE(withKey->isEnabled());
    // Enter enrols without a key, which this server refuses; the blanks stay in the field.
    enter(key);
    waitUntil([&] { return !c.busy(); });
    // Enter still sends a register request even though the key button is disabled. The expected
    // total of register requests at this point is two.
    EXPECT_EQ(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/auth/register")).size(), 2);
    EXPECT_FALSE(c.enrolled());
    EXPECT_EQ(key->text(), QStringLiteral("   "));

    type(key, QStringLiteral("K-1"));
    EXPECT_TRUE(withKey->isEnabled());
    click(withKey);
    waitUntil([&] { return c.enrolled(); });
    // Settling lets the page catch up with the new state before the faces' visibility is checked.
    settle();
    EXPECT_TRUE(face(app.get(), "identity.enrolled")->isVisible());
    // The field is cleared when the whole enrolment has ended, which goes on after `enrolled` turns
    // true (the update watch starts within it), so the clearing is waited for, not assumed.
    EXPECT_TRUE(waitUntil([&] { return key->text().isEmpty(); }));
}

// With a key required but no "enrollment_required" in the policy, the controller treats the server
// as older than self-enrolment, and the subtitle opens by saying so.
TEST_F(Identity, AServerOlderThanSelfEnrolmentIsNamedFirst) {
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K")});
    broker.removePolicyValue("enrollment_required");
    auto app = startedApp();
    ClientController& c = app->controller();
    ASSERT_TRUE(c.enrollmentKeyRequired());
    ASSERT_TRUE(c.serverPredatesSelfEnrolment());
    EXPECT_TRUE(face(app.get(), "identity.notEnrolled")
                    ->subtitleLabel()
                    ->text()
                    .startsWith(c.serverLabel() + QStringLiteral(" sends back no enrolment policy at all")));
}

// Delaying the register answer by 300 ms keeps the controller busy long enough to read the card
// mid-request. The last wait lets the request end before the test finishes.
TEST_F(Identity, WhileBusyTheFaceReadsEnrollingAndEveryButtonWaits) {
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K")});
    auto app = startedApp();
    ClientController& c = app->controller();
    const auto* notEnrolled = face(app.get(), "identity.notEnrolled");
    type(find<TextField>(notEnrolled, "keyField")->edit(), QStringLiteral("K"));

    slowDown(QStringLiteral("POST"), QStringLiteral("/v1/auth/register"), 300ms);
    click(find<QPushButton>(notEnrolled, "enrolNow"));
    ASSERT_TRUE(c.busy());
    EXPECT_EQ(notEnrolled->titleLabel()->text(), QStringLiteral("Enrolling…"));
    EXPECT_EQ(notEnrolled->subtitleLabel()->text(),
              QStringLiteral("Waiting for the server to hand out this machine's Vesk address."));
    EXPECT_FALSE(find<QPushButton>(notEnrolled, "enrolNow")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(notEnrolled, "enrolWithKey")->isEnabled());
    waitUntil([&] { return !c.busy(); });
}

// The closed broker keeps startup from enrolling with the key. The variable is unset right after
// startedApp, yet the text still describes it, so the key is read during startup.
TEST_F(Identity, AKeyFromTheEnvironmentIsDescribedAsGivenToThisProcess) {
    broker.close(); // not reachable: nothing enrols by itself
    qputenv("VESK_ENROLLMENT_KEY", "K-9");
    auto app = startedApp();
    qunsetenv("VESK_ENROLLMENT_KEY");
    const auto* notEnrolled = face(app.get(), "identity.notEnrolled");
    EXPECT_EQ(notEnrolled->titleLabel()->text(), QStringLiteral("Not enrolled yet"));
    EXPECT_EQ(
        notEnrolled->subtitleLabel()->text().toStdString(),
        QStringLiteral("A key given to this process is stored here; the client registers itself as soon "
                       "as the server answers.")
            .toStdString());
    EXPECT_EQ(find<QLabel>(notEnrolled, "fieldLabel")->text(),
              QStringLiteral("Have an enrolment key? Paste it here (optional)"));
    EXPECT_TRUE(textOf(notEnrolled, "reachability").endsWith(QStringLiteral(" is not reachable")));
}

// A click copies the raw address, not the grouped form shown on the card, and switches the tooltip
// to "Copied".
TEST_F(Identity, CopyingTheAddressLastsUntilThePageIsLeft) {
    auto app = startedApp();
    const QString address = addressOf(app->controller());
    const auto* enrolled = face(app.get(), "identity.enrolled");
    EXPECT_EQ(textOf(enrolled, "address"), formatAddress(address));
    auto* copy = find<QToolButton>(enrolled, "copy");
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy this address"));
    click(copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copied"));
    app->shell().refresh(); // a refresh keeps it
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copied"));

    // Going to another page and back puts the copy button back to its first tooltip.
    click(find<QAbstractButton>(app.get(), "rail.about"));
    click(find<QAbstractButton>(app.get(), "rail.status"));
    settle();
    EXPECT_EQ(find<QToolButton>(app.get(), "copy")->toolTip(), QStringLiteral("Copy this address"));
}

// With address changes forbidden by policy, only the change button is disabled and the locked note
// shows. The re-handshake and forget buttons stay usable.
TEST_F(Identity, LockedAddressesDisableOnlyTheChange) {
    broker.setPolicyValue("address_change_allowed", false);
    auto app = startedApp();
    ASSERT_FALSE(app->controller().canChangeAddress());
    EXPECT_FALSE(find<QPushButton>(app.get(), "changeAddress")->isEnabled());
    EXPECT_TRUE(find<QLabel>(app.get(), "lockedNote")->isVisible());
    EXPECT_TRUE(find<QPushButton>(app.get(), "rehandshake")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(app.get(), "forget")->isEnabled());
}

// The delayed config fetch keeps the controller busy during target selection. In that state forget
// stays enabled while re-handshake does not.
TEST_F(Identity, ForgetAsksFirstAndStaysAvailableWhileBusy) {
    auto app = startedApp();
    ClientController& c = app->controller();
    const QString address = addressOf(c);
    slowDown(QStringLiteral("GET"), QStringLiteral("/v1/config"), 300ms);
    spawn(c.selectTarget());
    ASSERT_TRUE(c.busy());
    auto* forget = find<QPushButton>(app.get(), "forget");
    EXPECT_TRUE(forget->isEnabled());
    EXPECT_FALSE(find<QPushButton>(app.get(), "rehandshake")->isEnabled());
    waitUntil([&] { return !c.busy(); });

    click(forget);
    auto* dialog = find<QDialog>(app.get(), "forgetDialog");
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(textOf(dialog, "title"), QStringLiteral("Forget this machine?"));
    EXPECT_EQ(
        textOf(dialog, "text"),
        QStringLiteral("The secret and token are deleted locally, and this client stops answering to ") +
            formatAddress(address) +
            QStringLiteral(" until it registers again. The server keeps the client row until an "
                           "administrator removes it."));
    // Cancelling the dialog leaves the machine enrolled.
    click(find<QPushButton>(dialog, "cancel"));
    settle();
    EXPECT_TRUE(c.enrolled());

    click(forget);
    click(find<QPushButton>(app->findChild<QDialog*>(QStringLiteral("forgetDialog")), "confirmForget"));
    waitUntil([&] { return !c.enrolled(); });
    settle();
    EXPECT_TRUE(face(app.get(), "identity.notEnrolled")->isVisible());
    // After the confirmed forget, the dialog is no longer a child of the app at all, not just
    // hidden.
    EXPECT_EQ(app->findChild<QDialog*>(QStringLiteral("forgetDialog")), nullptr);
}

// The dialog opens with the current address in grouped form, gives the field focus, and shows the
// rule as its helper note.
TEST_F(Identity, TheAddressDialogChecksTheAddressBeforeAskingTheServer) {
    auto app = startedApp();
    ClientController& c = app->controller();
    const QString old = addressOf(c);
    click(find<QPushButton>(app.get(), "changeAddress"));
    // A QPointer becomes null if the dialog is deleted, so the waits below accept the dialog being
    // either closed or deleted.
    QPointer<AddressDialog> dialog = find<AddressDialog>(app.get(), "addressDialog");
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(textOf(dialog, "title"), QStringLiteral("Change this machine's address"));
    EXPECT_EQ(textOf(dialog, "intro"), QStringLiteral("Everyone who connects to ") + formatAddress(old) +
                                           QStringLiteral(" has to be told the new one."));
    QLineEdit* field = dialog->field()->edit();
    EXPECT_EQ(field->text(), formatAddress(old));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(dialog->field()->note(),
              QStringLiteral("A Vesk address is 9 to 12 digits and cannot start with 0."));

    const int changes =
        int(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/clients/me/address")).size());
    // "012345678" starts with 0 and "12345678" has only eight digits. Each one shows the error
    // note, keeps the dialog open, and sends no request, which the unchanged count below confirms.
    for (const char* bad : {"012345678", "12345678"}) {
        type(field, QString::fromLatin1(bad));
        click(find<QPushButton>(dialog, "useAddress"));
        EXPECT_EQ(dialog->field()->note(), QStringLiteral("Not a Vesk address")) << bad;
        EXPECT_TRUE(dialog->isVisible());
    }
    EXPECT_EQ(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/clients/me/address")).size(),
              changes);

    // Once the dashes, dot and underscore are dropped, nine digits remain. They are sent as
    // "123456789", and the banner then shows them grouped in threes.
    type(field, QStringLiteral("12-345.678_9"));
    enter(field);
    waitUntil([&] { return !dialog || !dialog->isVisible(); });
    EXPECT_EQ(addressOf(c), QStringLiteral("123456789"));
    EXPECT_EQ(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/clients/me/address"))
                  .last()
                  .json()["address"],
              "123456789");
    settle();
    EXPECT_TRUE(find<Banner>(app.get(), "banner.notice")
                    ->text()
                    .startsWith(QStringLiteral("This machine answers to 123 456 789 now")));
}

// While the controller is busy, the use button is disabled and Enter sends nothing. Once it is
// idle, the untouched field is sent anyway.
TEST_F(Identity, TheAddressDialogWaitsWhileBusyAndSendsAnUnchangedAddressAsItIs) {
    auto app = startedApp();
    ClientController& c = app->controller();
    const QString old = addressOf(c);
    click(find<QPushButton>(app.get(), "changeAddress"));
    QPointer<AddressDialog> dialog = find<AddressDialog>(app.get(), "addressDialog");
    QLineEdit* field = dialog->field()->edit();
    // Counts the address-change requests the broker has received so far.
    const auto changes = [&] {
        return broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/clients/me/address")).size();
    };

    slowDown(QStringLiteral("GET"), QStringLiteral("/v1/config"), 300ms);
    spawn(c.selectTarget());
    ASSERT_TRUE(c.busy());
    EXPECT_FALSE(find<QPushButton>(dialog, "useAddress")->isEnabled());
    enter(field);
    waitUntil([&] { return !c.busy(); });
    EXPECT_EQ(changes(), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(find<QPushButton>(dialog, "useAddress")->isEnabled());

    // The field still holds the current address, formatted: the server decides about it.
    click(find<QPushButton>(dialog, "useAddress"));
    // Waits for both the request and the dialog's closing, since either could come first.
    waitUntil([&] { return changes() == 1 && (!dialog || !dialog->isVisible()); });
    EXPECT_EQ(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/clients/me/address"))
                  .last()
                  .json()["address"],
              old.toStdString());
}

} // namespace
} // namespace vesk::test

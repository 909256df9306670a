// The Status page's identity card, its confirmation dialog and the address dialog.
#include "async/one_shot.h"
#include "async/spawn.h"
#include "state/address.h"
#include "state/client_controller.h"
#include "ui/icons.h"
#include "ui/status_view_internal.h"

#include "json/fields.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Appends a new horizontal row with no spacing to the given column and returns it, so the caller
// can fill the row with widgets.
QHBoxLayout* row(QVBoxLayout* column) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(0);
    column->addLayout(layout);
    return layout;
}

// A dialog's frame: its title at the top, then `content`, then the actions at the bottom right.
QVBoxLayout* dialogFrame(QDialog* dialog, const QString& title, QHBoxLayout** actions) {
    dialog->setWindowTitle(title);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(0);
    auto* heading = makeLabel(title, QStringLiteral("title"), dialog);
    heading->setProperty("dialogTitle", true);
    heading->setWordWrap(true);
    column->addWidget(heading);
    column->addSpacing(16);
    auto* content = new QVBoxLayout;
    content->setSpacing(0);
    column->addLayout(content);
    column->addSpacing(24);
    *actions = new QHBoxLayout;
    (*actions)->setSpacing(8);
    (*actions)->addStretch(1);
    column->addLayout(*actions);
    // Buttons the caller adds to *actions land after the leading stretch, so they sit at the
    // bottom right in the order added. The returned layout is the body between the title and the
    // actions.
    return content;
}

} // namespace

// "vault" and the environment variable name each get their own words. Any other source, an empty
// one included, reads "installed on this machine".
QString keySourceText(const QString& source) {
    if (source == QLatin1String("vault")) return QStringLiteral("from the last enrolment");
    if (source == QLatin1String("VESK_ENROLLMENT_KEY")) return QStringLiteral("given to this process");
    return QStringLiteral("installed on this machine");
}

// Both faces are built here, stacked in one column. Refresh then shows exactly one of them. Every
// action that talks to the controller is started through spawn, so the click handlers return at
// once.
IdentityCard::IdentityCard(ClientController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("identityCard"));
    auto* faces = new QVBoxLayout(this);
    faces->setContentsMargins(0, 0, 0, 0);

    // The enrolled face.
    _enrolled = new SectionCard(
        QStringLiteral("This machine answers to"),
        QStringLiteral(
            "Anyone who wants to connect types this number; it works on any Vesk Duvodaz server account"),
        nullptr, this);
    _enrolled->setObjectName(QStringLiteral("identity.enrolled"));
    faces->addWidget(_enrolled);
    auto* top = row(_enrolled->body());
    _addressLabel =
        makeText(QString(), theme::TextStyle::headlineLarge, QStringLiteral("address"), _enrolled);
    _addressLabel->setWordWrap(false);
    theme::setMono(_addressLabel);
    _copyButton = new IconButton(Icon::copy, &theme::Scheme::onSurfaceVariant, _enrolled);
    _copyButton->setObjectName(QStringLiteral("copy"));
    _change = makeButton(QStringLiteral("Change address"), theme::ButtonKind::outlined,
                         QStringLiteral("changeAddress"), _enrolled);
    top->addWidget(_addressLabel);
    top->addSpacing(4);
    top->addWidget(_copyButton);
    top->addSpacing(8);
    top->addWidget(_change);
    top->addStretch(1);
    _locked = makeText(QStringLiteral("The administrator has locked address changes on this server."),
                       theme::TextStyle::bodySmall, QStringLiteral("lockedNote"), _enrolled);
    theme::setTone(_locked, "muted");
    _enrolled->body()->addWidget(_locked);
    _enrolled->body()->addSpacing(8);
    auto* bottom = row(_enrolled->body());
    _rehandshake = makeButton(QStringLiteral("Re-handshake"), theme::ButtonKind::outlined,
                              QStringLiteral("rehandshake"), _enrolled);
    _forget = makeButton(QStringLiteral("Forget this machine"), theme::ButtonKind::text,
                         QStringLiteral("forget"), _enrolled);
    bottom->addWidget(_rehandshake);
    bottom->addSpacing(8);
    bottom->addWidget(_forget);
    bottom->addStretch(1);
    connect(_copyButton, &QToolButton::clicked, this, &IdentityCard::_copy);
    // The address is read when the button is clicked, so the dialog opens with the current
    // address, not the one the card was built with.
    connect(_change, &QPushButton::clicked, this, [this]() { spawn(_changeAddress(_address())); });
    connect(_rehandshake, &QPushButton::clicked, this, [this]() { spawn(_controller.handshake()); });
    connect(_forget, &QPushButton::clicked, this, &IdentityCard::_confirmForget);

    // The face for a machine that is not enrolled.
    _notEnrolled = new SectionCard(QString(), QString(), nullptr, this);
    _notEnrolled->setObjectName(QStringLiteral("identity.notEnrolled"));
    faces->addWidget(_notEnrolled);
    auto* first = row(_notEnrolled->body());
    _enrolNow = makeButton(QStringLiteral("Enrol now"), theme::ButtonKind::filled, QStringLiteral("enrolNow"),
                           _notEnrolled);
    _reachability =
        makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("reachability"), _notEnrolled);
    theme::setTone(_reachability, "muted");
    first->addWidget(_enrolNow);
    first->addSpacing(8);
    first->addWidget(_reachability, 1);
    _notEnrolled->body()->addSpacing(10);
    auto* second = row(_notEnrolled->body());
    _keyField = new TextField(QString(), _notEnrolled);
    _keyField->setObjectName(QStringLiteral("keyField"));
    QLineEdit* key = _keyField->edit();
    // Password echo, together with these hints, keeps the key off the screen and out of predictive
    // input.
    key->setEchoMode(QLineEdit::Password);
    key->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase);
    _enrolWithKey = makeButton(QStringLiteral("Enrol with this key"), theme::ButtonKind::filled,
                               QStringLiteral("enrolWithKey"), _notEnrolled);
    second->addWidget(_keyField, 1);
    second->addSpacing(8);
    second->addWidget(_enrolWithKey, 0, Qt::AlignBottom);
    connect(_enrolNow, &QPushButton::clicked, this, [this]() { spawn(_controller.enrolAutomatically()); });
    connect(_enrolWithKey, &QPushButton::clicked, this,
            [this]() { spawn(_enrol(_keyField->edit()->text())); });
    // Every edit re-checks whether "Enrol with this key" may be enabled.
    connect(key, &QLineEdit::textChanged, this, &IdentityCard::_refreshKeyButton);
    // Enter does the same as the button, but only while the controller is not busy, matching the
    // button's disabled state.
    connect(key, &QLineEdit::returnPressed, this, [this]() {
        if (!_controller.busy()) spawn(_enrol(_keyField->edit()->text()));
    });
}

// Picks the face from the enrolled flag. It also refreshes an open address dialog so the dialog's
// button follows the busy state; _addressDialog is a QPointer, so it is null once that dialog has
// been deleted.
void IdentityCard::refresh() {
    const bool enrolled = _controller.enrolled();
    _enrolled->setVisible(enrolled);
    _notEnrolled->setVisible(!enrolled);
    if (enrolled)
        _refreshEnrolled();
    else
        _refreshNotEnrolled();
    if (_addressDialog) _addressDialog->refresh();
}

// The identity's address text, or whatever fields::textOr gives when the member is absent.
QString IdentityCard::_address() const {
    return fields::textOr(_controller.identity(), "address");
}

void IdentityCard::_refreshEnrolled() {
    const bool busy = _controller.busy();
    const bool canChange = _controller.canChangeAddress();
    setText(_addressLabel, formatAddress(_address()));
    // The glyph and tooltip follow _copied, which _copy sets after a successful write.
    _copyButton->setGlyph(_copied ? Icon::check : Icon::copy);
    _copyButton->setToolTip(_copied ? QStringLiteral("Copied") : QStringLiteral("Copy this address"));
    _change->setEnabled(!busy && canChange);
    // The locked note shows exactly when the server forbids a change. Being busy only disables the
    // button; it does not show the note.
    _locked->setVisible(!canChange);
    _rehandshake->setEnabled(!busy);
}

// The title and subtitle are chosen in priority order: busy, then a required key from a server
// that predates self-enrolment, then a required key, then a stored key, then plain self-enrolment.
// For example, being busy while a key is required shows "Enrolling…".
void IdentityCard::_refreshNotEnrolled() {
    const ClientController& c = _controller;
    const QString server = c.serverLabel();
    QString title = QStringLiteral("Not enrolled yet");
    QString subtitle;
    if (c.busy()) {
        title = QStringLiteral("Enrolling\u2026");
        subtitle = QStringLiteral("Waiting for the server to hand out this machine's Vesk address.");
    } else if (c.enrollmentKeyRequired() && c.serverPredatesSelfEnrolment()) {
        title = QStringLiteral("This server wants an enrolment key");
        subtitle =
            server +
            QStringLiteral(" sends back no enrolment policy at all, which is what a server older than "
                           "self-enrolment looks like from here. This install is fine - the fix is on the "
                           "server. Until it is updated, paste the key your administrator gave you into "
                           "the field below.");
    } else if (c.enrollmentKeyRequired()) {
        title = QStringLiteral("This server wants an enrolment key");
        subtitle =
            QStringLiteral("Registration is switched off for machines that arrive without one, so paste "
                           "the key your administrator gave you into the field below. The one asking is ") +
            server + u'.';
    } else if (c.hasEnrollmentKey()) {
        subtitle =
            QStringLiteral("A key ") + keySourceText(c.enrollmentKeySource()) +
            QStringLiteral(" is stored here; the client registers itself as soon as the server answers.");
    } else {
        subtitle =
            QStringLiteral("This machine registers itself the moment the server answers and gets its own "
                           "Vesk address - no key, and nobody to call.");
    }
    _notEnrolled->setTitle(title);
    _notEnrolled->setSubtitle(subtitle);
    _enrolNow->setEnabled(!c.busy());
    // Only LinkStatus::reachable reads "is reachable"; every other link status reads "is not
    // reachable".
    setText(_reachability,
            server + (c.link() == LinkStatus::reachable ? QStringLiteral(" is reachable")
                                                        : QStringLiteral(" is not reachable")));
    _keyField->setLabel(c.enrollmentKeyRequired()
                            ? QStringLiteral("Enrolment key")
                            : QStringLiteral("Have an enrolment key? Paste it here (optional)"));
    // The busy state may have changed since the last keystroke, so the key button is re-checked
    // here too.
    _refreshKeyButton();
}

void IdentityCard::_refreshKeyButton() {
    // The key is trimmed first, so a field holding only spaces keeps the button disabled.
    _enrolWithKey->setEnabled(!_controller.busy() && !_keyField->edit()->text().trimmed().isEmpty());
}

// Writes the address to the system clipboard, then reads it back to check the write took.
void IdentityCard::_copy() {
    const QString address = _address();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(address);
    // A write that did not take leaves the button as it was.
    if (clipboard->text() != address) return;
    _copied = true;
    _refreshEnrolled();
}

// The dialog deletes itself when closed. open() shows it window-modal and returns at once, so the
// outcome is handled only through the button connections.
void IdentityCard::_confirmForget() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("forgetDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QHBoxLayout* actions = nullptr;
    QVBoxLayout* content = dialogFrame(dialog, QStringLiteral("Forget this machine?"), &actions);
    auto* text =
        makeText(QStringLiteral("The secret and token are deleted locally, and this client stops answering "
                                "to ") +
                     formatAddress(_address()) +
                     QStringLiteral(" until it registers again. The server keeps the client row until an "
                                    "administrator removes it."),
                 theme::TextStyle::bodyMedium, QStringLiteral("text"), dialog);
    content->addWidget(text);
    auto* cancel =
        makeButton(QStringLiteral("Cancel"), theme::ButtonKind::text, QStringLiteral("cancel"), dialog);
    auto* forget = makeButton(QStringLiteral("Forget"), theme::ButtonKind::filled,
                              QStringLiteral("confirmForget"), dialog);
    actions->addWidget(cancel);
    actions->addWidget(forget);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Starts the controller's forget() and closes the dialog immediately, without waiting for the
    // task to finish.
    connect(forget, &QPushButton::clicked, dialog, [this, dialog]() {
        spawn(_controller.forget());
        dialog->accept();
    });
    dialog->setFixedWidth(400);
    dialog->open();
}

// The key is taken by value so it outlives the suspension. Because the card can be destroyed while
// enrol runs, the QPointer is checked before touching the field.
QCoro::Task<> IdentityCard::_enrol(QString key) {
    QPointer<IdentityCard> self(this);
    co_await _controller.enrol(key);
    // The controller trims the key itself; a failed enrolment leaves the field as it was.
    if (self && self->_controller.enrolled()) self->_keyField->edit()->clear();
}

// Opens the dialog and keeps it in _addressDialog so refresh can reach it. The task then suspends
// until closed fires, so the spawned task lasts as long as the dialog.
QCoro::Task<> IdentityCard::_changeAddress(QString address) {
    auto* dialog = new AddressDialog(_controller, address, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _addressDialog = dialog;
    OneShot closed;
    connect(dialog, &QDialog::finished, dialog, [closed]() mutable { closed.fire(); });
    // destroyed fires closed as well, so the waiting task also resumes when the dialog is deleted
    // without finishing, for example together with its parent.
    connect(dialog, &QObject::destroyed, [closed]() mutable { closed.fire(); });
    dialog->open();
    // The field takes focus so the user can start typing over the prefilled address straight away.
    dialog->field()->edit()->setFocus();
    co_await closed;
}

// The field is prefilled with the current address in formatted form, and its helper line shows the
// address rule.
AddressDialog::AddressDialog(ClientController& controller, QString address, QWidget* parent)
    : QDialog(parent), _controller(controller), _address(std::move(address)) {
    setObjectName(QStringLiteral("addressDialog"));
    setFixedWidth(360);
    QHBoxLayout* actions = nullptr;
    QVBoxLayout* content = dialogFrame(this, QStringLiteral("Change this machine's address"), &actions);
    content->addWidget(makeText(QStringLiteral("Everyone who connects to ") + formatAddress(_address) +
                                    QStringLiteral(" has to be told the new one."),
                                theme::TextStyle::bodySmall, QStringLiteral("intro"), this));
    content->addSpacing(10);
    _field = new TextField(QStringLiteral("New Vesk address"), this);
    _field->setObjectName(QStringLiteral("newAddress"));
    _field->setHelper(addressRule());
    theme::setMono(_field->edit());
    // Input method hints only guide on-screen keyboards and do not restrict what is typed; the
    // real check is parseAddress in _apply.
    _field->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    _field->edit()->setText(formatAddress(_address));
    content->addWidget(_field);
    auto* cancel =
        makeButton(QStringLiteral("Cancel"), theme::ButtonKind::text, QStringLiteral("cancel"), this);
    _use = makeButton(QStringLiteral("Use this address"), theme::ButtonKind::filled,
                      QStringLiteral("useAddress"), this);
    actions->addWidget(cancel);
    actions->addWidget(_use);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_use, &QPushButton::clicked, this, [this]() { spawn(_apply()); });
    // Enter applies only while the controller is not busy, the same condition under which refresh
    // enables "Use this address".
    connect(_field->edit(), &QLineEdit::returnPressed, this, [this]() {
        if (!_controller.busy()) spawn(_apply());
    });
    // Enter belongs to the field: no button of the dialog is pressed by default.
    cancel->setAutoDefault(false);
    _use->setAutoDefault(false);
    // Runs once here so the button starts in step with the busy state.
    refresh();
}

void AddressDialog::refresh() {
    _use->setEnabled(!_controller.busy());
}

QCoro::Task<> AddressDialog::_apply() {
    const QString typed = _field->edit()->text();
    // Text that does not parse shows the error and returns without calling the controller, leaving
    // the dialog open for another try.
    if (!parseAddress(typed)) {
        _field->setError(QStringLiteral("Not a Vesk address"));
        co_return;
    }
    _field->setError(std::nullopt);
    // While changeAddress runs, the dialog can be closed or deleted. The QPointer and isVisible
    // checks keep accept from running on a dialog that is gone or already closed.
    QPointer<AddressDialog> self(this);
    co_await _controller.changeAddress(typed);
    // Whatever the result: a failure shows as the error banner, success as the notice.
    if (self && self->isVisible()) self->accept();
}

} // namespace vesk

// The Status page's two cards of the session roads: dialling a machine and answering requests.
#include "async/spawn.h"
#include "session/host_session.h"
#include "state/address.h"
#include "state/client_controller.h"
#include "state/sessions.h"
#include "ui/formats.h"
#include "ui/status_view_internal.h"

#include "json/fields.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

// A member as a row shows it, "" when absent (or null).
QString shown(const Json& map, const char* key) {
    // memberText gives an optional; a missing member comes back as the empty string, so callers
    // test isEmpty() instead of telling absent from blank.
    return memberText(map, key).value_or(QString());
}

// Drops the rows of a list. Later, not now: the change that rebuilds the list may come from inside a
// handler of one of its rows.
void clearRows(QWidget* holder) {
    // Only direct children are taken, that is the row widgets themselves and not the labels and
    // buttons inside them. Each is taken out of the layout, hidden and unparented at once, so the
    // holder's layout and findChildren no longer see it and the next rows are laid out alone,
    // while deleteLater keeps the object alive until control is back in the event loop.
    for (auto* child : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        holder->layout()->removeWidget(child);
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
}

} // namespace

// Lays out the address field with its dial button, the list of recent machines, the notice shown
// when that list is empty and the outcome line; refresh() decides which of them are visible and
// enabled.
DiderovCard::DiderovCard(ClientController& controller, QWidget* parent)
    : SectionCard(
          QStringLiteral("Duvodaz to a machine"),
          QStringLiteral("Type the Vesk address you were given. Nothing is shared until whoever owns that "
                         "machine says yes."),
          nullptr, parent),
      _controller(controller) {
    setObjectName(QStringLiteral("diderovCard"));
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    _field = new TextField(QStringLiteral("Vesk address"), this);
    _field->setObjectName(QStringLiteral("addressField"));
    theme::setMono(_field->edit());
    // An input-method hint for on-screen keyboards, not a validator: any text typed still reaches
    // _dial unchanged.
    _field->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    _dialButton =
        makeButton(QStringLiteral("Duvodaz"), theme::ButtonKind::filled, QStringLiteral("dial"), this);
    first->addWidget(_field, 1);
    first->addWidget(_dialButton, 0, Qt::AlignBottom);
    body()->addLayout(first);
    // The button and the Return key both dial the field's text exactly as it stands.
    connect(_dialButton, &QPushButton::clicked, this, [this]() { _dial(_field->edit()->text()); });
    connect(_field->edit(), &QLineEdit::returnPressed, this, [this]() { _dial(_field->edit()->text()); });

    _recentList = new QWidget(this);
    _recentList->setObjectName(QStringLiteral("recent"));
    auto* list = new QVBoxLayout(_recentList);
    list->setContentsMargins(0, 6, 0, 0);
    list->setSpacing(0);
    body()->addWidget(_recentList);
    _noRecent = makeText(QStringLiteral("No machine has been dialled from here yet."),
                         theme::TextStyle::bodySmall, QStringLiteral("noRecent"), this);
    theme::setTone(_noRecent, "muted");
    _noRecent->setContentsMargins(0, 6, 0, 0);
    body()->addWidget(_noRecent);
    _outcome = makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("outcome"), this);
    _outcome->setContentsMargins(0, 6, 0, 0);
    body()->addWidget(_outcome);
}

// Called again and again; it mirrors the session list's phase, recent list and outcome onto the
// widgets, and it rebuilds the recent rows only when the list differs from the copy shown. While
// dialling, the field and the dial button are disabled and the recent buttons hidden; while
// accepting, only the field stays usable.
void DiderovCard::refresh() {
    Sessions& sessions = _controller.sessions();
    const bool dialling = sessions.phase() == SessionPhase::dialling;
    // While an acceptance is on its way this machine is about to share: nothing is dialled meanwhile.
    const bool accepting = sessions.phase() == SessionPhase::accepting;
    _field->setEnabled(!dialling);
    _dialButton->setEnabled(!dialling && !accepting);
    // The flag forces the first build even when both the recent list and the empty copy compare
    // equal.
    if (!_recentBuilt || sessions.recent() != _recentShown) _rebuildRecent();
    for (auto* button : _recentButtons) {
        button->setVisible(!dialling);
        button->setEnabled(!accepting);
    }
    _recentList->setVisible(!_recentShown.empty());
    _noRecent->setVisible(_recentShown.empty());
    // With no outcome the label keeps its old text but is hidden on the next line.
    if (const auto& outcome = sessions.outcome()) setText(_outcome, *outcome);
    _outcome->setVisible(sessions.outcome().has_value());
}

// Joins whichever of "transport" and "status" are present with a middle dot, e.g. "relay" and
// "accepted" give "relay · accepted"; with neither, the fixed phrase is used.
QString DiderovCard::met(const Json& entry) {
    QStringList parts;
    for (const char* key : {"transport", "status"})
        if (const QString part = shown(entry, key); !part.isEmpty()) parts << part;
    return parts.isEmpty() ? QStringLiteral("last met here") : parts.join(QStringLiteral(" \u00b7 "));
}

// A blank text leaves the field as it is and is still handed to dial, which does the checking.
void DiderovCard::_dial(const QString& text) {
    // The field shows what is dialled, so that a recent entry's address appears in it; the session list
    // checks the address itself.
    if (!text.trimmed().isEmpty()) _field->edit()->setText(text);
    // The asynchronous dial is handed to spawn, so the click handler returns at once.
    spawn(_controller.sessions().dial(text));
}

// The copy is taken before the rows are built, so the comparison in refresh() sees the list now
// shown. Rows are named "recent.N" by their index, and the button pointers are collected again so
// refresh() can hide or disable them all.
void DiderovCard::_rebuildRecent() {
    _recentBuilt = true;
    _recentShown = _controller.sessions().recent();
    clearRows(_recentList);
    _recentButtons.clear();
    for (std::size_t i = 0; i < _recentShown.size(); ++i) {
        const Json& entry = _recentShown[i];
        const QString address = shown(entry, "address");
        auto* item = new QWidget(_recentList);
        item->setObjectName(QStringLiteral("recent.%1").arg(i));
        auto* itemRow = new QHBoxLayout(item);
        itemRow->setContentsMargins(0, 4, 0, 4);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* title =
            makeText(formatAddress(address), theme::TextStyle::bodyMedium, QStringLiteral("title"), item);
        theme::setMono(title);
        auto* subtitle = makeText(met(entry), theme::TextStyle::bodySmall, QStringLiteral("subtitle"), item);
        theme::setTone(subtitle, "muted");
        texts->addWidget(title);
        texts->addWidget(subtitle);
        itemRow->addLayout(texts, 1);
        auto* dial =
            makeButton(QStringLiteral("Duvodaz"), theme::ButtonKind::text, QStringLiteral("dial"), item);
        itemRow->addWidget(dial);
        // The address is captured by value, so the handler does not depend on _recentShown, which
        // a later rebuild replaces.
        connect(dial, &QPushButton::clicked, this, [this, address]() { _dial(address); });
        _recentButtons.push_back(dial);
        _recentList->layout()->addWidget(item);
        // Without show() a row added to an already visible list would stay hidden until the
        // layout's next pass.
        item->show(); // at once, not on the layout's later turn: the rows are there when refresh() returns
    }
}

// E.g. via "relay" and allowInput false give "Dideroved over relay; the viewer can only watch.";
// an empty via reads "the session".
QString sharingSubtitle(const QString& via, bool allowInput) {
    return QStringLiteral("Dideroved over ") + (via.isEmpty() ? QStringLiteral("the session") : via) +
           (allowInput ? QStringLiteral("; this machine also takes input")
                       : QStringLiteral("; the viewer can only watch")) +
           u'.';
}

// Title and subtitle are left empty here because refresh() writes them for each state; the card
// starts hidden and shows only when something is being shared or waits for an answer.
SharingCard::SharingCard(ClientController& controller, QWidget* parent)
    : SectionCard(QString(), QString(), nullptr, parent), _controller(controller) {
    setObjectName(QStringLiteral("sharingCard"));
    _requests = new QWidget(this);
    _requests->setObjectName(QStringLiteral("requests"));
    auto* list = new QVBoxLayout(_requests);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    body()->addWidget(_requests);
    _from = new InfoRow(QStringLiteral("Dideroved from"), std::nullopt, true, this);
    _from->setObjectName(QStringLiteral("row.from"));
    body()->addWidget(_from);
    _progress = makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("progress"), this);
    _progress->setContentsMargins(0, 6, 0, 0);
    theme::setTone(_progress, "muted");
    body()->addWidget(_progress);
    hide();
}

// Two states: while hosting, the card names the sharing, offers a stop button and shows the
// viewer's endpoint; otherwise it lists the pending requests with Accept and Decline. The request
// list and the endpoint row are shown each in its own state only.
void SharingCard::refresh() {
    Sessions& sessions = _controller.sessions();
    const HostSession* hosting = sessions.hosting();
    const bool any = hosting || !sessions.pending().empty();
    setVisible(any);
    if (!any) return;

    if (hosting) {
        setTitle(QStringLiteral("You are sharing this screen"));
        setSubtitle(sharingSubtitle(hosting->via(), hosting->allowInput()));
        // The stop button is made once per hosting state and set as the card's action; later
        // refreshes only update the texts.
        if (!_stop) {
            _stop = makeButton(QStringLiteral("Stop sharing"), theme::ButtonKind::outlined,
                               QStringLiteral("stopSharing"));
            connect(_stop, &QPushButton::clicked, this,
                    [this]() { spawn(_controller.sessions().stopSharing()); });
            setAction(_stop);
        }
        _from->setValue(hosting->endpoint());
    } else {
        setTitle(QStringLiteral("Waiting for your answer"));
        setSubtitle(QStringLiteral("Nothing is visible to anyone until Accept is pressed."));
        // Leaving the hosting state removes the action and forgets the pointer, so the next
        // hosting state makes a new button.
        if (_stop) {
            setAction(nullptr);
            _stop = nullptr;
        }
        if (!_requestsBuilt || sessions.pending() != _requestsShown) _rebuildRequests();
        // Answers are allowed only in the idle phase, so no second accept or decline starts while
        // a dial, an acceptance or any other step is under way.
        const bool free = sessions.phase() == SessionPhase::idle;
        for (auto& [accept, decline] : _answerButtons) {
            accept->setEnabled(free);
            decline->setEnabled(free);
        }
    }
    _requests->setVisible(!hosting);
    _from->setVisible(hosting != nullptr);
    // With empty progress the old text stays but the label is hidden.
    if (!sessions.progress().isEmpty()) setText(_progress, sessions.progress());
    _progress->setVisible(!sessions.progress().isEmpty());
}

// With a name the result reads "<name> (<formatted address>)"; without one it is the formatted
// address alone.
QString SharingCard::nameOf(const Json& request) {
    const Json viewer = fields::object(request, "viewer");
    const QString name = shown(viewer, "name");
    const QString address = formatAddress(shown(viewer, "address"));
    return name.isEmpty() ? address : name + QStringLiteral(" (") + address + u')';
}

// Only a positive "display_index" names a monitor, e.g. 2 gives "wants monitor 2"; absent, zero or
// negative asks for the whole machine.
QString SharingCard::wants(const Json& request) {
    if (const qint64 index = fields::integer(request, "display_index").value_or(0); index > 0)
        return QStringLiteral("wants monitor ") + QString::number(index);
    return QStringLiteral("wants to see this machine");
}

void SharingCard::_rebuildRequests() {
    _requestsBuilt = true;
    _requestsShown = _controller.sessions().pending();
    clearRows(_requests);
    _answerButtons.clear();
    for (std::size_t i = 0; i < _requestsShown.size(); ++i) {
        // The request is copied, and the handlers capture that copy, so each answer carries the
        // request as it was when its row was built, even after _requestsShown is replaced.
        const Json request = _requestsShown[i];
        auto* item = new QWidget(_requests);
        item->setObjectName(QStringLiteral("request.%1").arg(i));
        auto* itemRow = new QHBoxLayout(item);
        itemRow->setContentsMargins(0, 4, 0, 4);
        itemRow->setSpacing(0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = makeText(nameOf(request), theme::TextStyle::bodyMedium, QStringLiteral("name"), item);
        auto* wantsLine =
            makeText(wants(request), theme::TextStyle::bodySmall, QStringLiteral("wants"), item);
        theme::setTone(wantsLine, "muted");
        texts->addWidget(name);
        texts->addWidget(wantsLine);
        itemRow->addLayout(texts, 1);
        auto* accept =
            makeButton(QStringLiteral("Accept"), theme::ButtonKind::filled, QStringLiteral("accept"), item);
        auto* decline = makeButton(QStringLiteral("Decline"), theme::ButtonKind::outlined,
                                   QStringLiteral("decline"), item);
        itemRow->addWidget(accept);
        itemRow->addSpacing(6);
        itemRow->addWidget(decline);
        connect(accept, &QPushButton::clicked, this,
                [this, request]() { spawn(_controller.sessions().accept(request)); });
        connect(decline, &QPushButton::clicked, this,
                [this, request]() { spawn(_controller.sessions().decline(request)); });
        // Kept in row order so refresh() can enable or disable every pair together.
        _answerButtons.emplace_back(accept, decline);
        _requests->layout()->addWidget(item);
        item->show();
    }
}

} // namespace vesk

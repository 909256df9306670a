/*
 * Builds the settings page and keeps its draft in step with the controller. _build lays out an
 * unavailability notice and an editor: an error banner, one EditorRow per Spec of the groups
 * table, and a Discard/Save bar. Each row reports its edits back through _edit. refresh() shows
 * only the notice while the controller reports a bridge error; otherwise it puts the draft's value
 * into every row. Save passes the draft through numericAware and runs the static _save coroutine,
 * which takes the stored settings back only if no edit arrived while it ran.
 */
#include "ui/settings_view.h"

#include "async/spawn.h"
#include "state/client_controller.h"
#include "ui/elements.h"
#include "ui/settings_view_internal.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

using settings_view::EditorRow;
using settings_view::Spec;
using Json = nlohmann::ordered_json;

SettingsView::SettingsView(ClientController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller), _draft(ClientController::deepCopy(controller.settings())) {
    setObjectName(QStringLiteral("settingsView"));
    _build();
    // _seenRevision is still -1 here, so unless the revision is -1, this first refresh copies the
    // settings again and records their revision.
    refresh();
}

void SettingsView::_build() {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    _unavailable = makeText(QStringLiteral("Settings are unavailable until vesk-core is loaded."),
                            theme::TextStyle::bodyMedium, QStringLiteral("unavailable"), this);
    _unavailable->setAlignment(Qt::AlignCenter);
    page->addWidget(_unavailable);

    _editor = new QWidget(this);
    _editor->setObjectName(QStringLiteral("editor"));
    page->addWidget(_editor, 1);
    auto* column = new QVBoxLayout(_editor);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const auto [scroll, list] = makeScrollList(QStringLiteral("scroll"), _editor);
    QWidget* body = scroll->widget();
    // The error banner comes first in the scrolled list, above every card.
    list->addWidget(_buildErrorCard(body));

    for (const settings_view::Group& group : settings_view::groups()) {
        auto* card = new SectionCard(group.title, group.description, nullptr, body);
        card->setObjectName(QStringLiteral("group.") + group.title);
        for (const Spec& spec : group.specs) {
            auto* row = new EditorRow(
                spec, [this, &spec](Json value) { _edit(spec, std::move(value)); }, card);
            card->body()->addWidget(row);
            _rows.push_back(row);
        }
        list->addWidget(card);
    }
    list->addStretch(1);
    column->addWidget(scroll, 1);
    column->addWidget(_buildBar(_editor));
}

QWidget* SettingsView::_buildErrorCard(QWidget* parent) {
    // The controller's error, in the Status page's error banner.
    _error = new Banner(true, parent, QStringLiteral("errorText"));
    _error->setObjectName(QStringLiteral("error"));
    return _error;
}

QWidget* SettingsView::_buildBar(QWidget* parent) {
    auto* strip = new QFrame(parent);
    strip->setObjectName(QStringLiteral("bar"));
    strip->setProperty("surface", QStringLiteral("raised"));

    auto* bar = new QHBoxLayout(strip);
    bar->setContentsMargins(16, 10, 16, 10);
    bar->setSpacing(0);
    _state = makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("saveState"), strip);
    bar->addWidget(_state, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    _discardButton =
        makeButton(QStringLiteral("Discard"), theme::ButtonKind::text, QStringLiteral("discard"), strip);
    bar->addWidget(_discardButton);
    bar->addSpacing(8);
    _saveButton =
        makeButton(QStringLiteral("Save"), theme::ButtonKind::filled, QStringLiteral("save"), strip);
    bar->addWidget(_saveButton);

    connect(_discardButton, &QPushButton::clicked, this, &SettingsView::_discard);
    connect(_saveButton, &QPushButton::clicked, this, [this] {
        // The converted map and the edit count are taken at the click, so edits made while the
        // save runs are not part of it. The QPointer lets the coroutine notice a page destroyed in
        // the meantime.
        spawn(_save(QPointer<SettingsView>(this), settings_view::numericAware(_draft), _edits));
    });
    return strip;
}

void SettingsView::refresh() {
    const ClientController& c = _controller;
    // While the bridge reports an error, only the notice shows and nothing else is updated, so the
    // draft keeps whatever it held.
    const bool down = c.bridgeError().has_value();
    _unavailable->setVisible(down);
    _editor->setVisible(!down);
    if (down) return;

    // Until the first edit the draft follows every settings change, made here or elsewhere.
    if (!_dirty && _seenRevision != c.settingsRevision()) _takeSettings();

    _error->setMessage(c.error());
    // Each row is shown the draft's value, or JSON null where the draft lacks the key. Rows follow
    // the draft, never the controller directly.
    for (EditorRow* row : _rows)
        row->showValue(settings_view::valueIn(_draft, row->spec()));
    setText(_state, _dirty ? QStringLiteral("Unsaved changes") : QStringLiteral("Saved"));
    // Save is disabled while the controller is busy; Discard stays enabled.
    _saveButton->setEnabled(!c.busy());
}

void SettingsView::_edit(const Spec& spec, Json value) {
    _draft = settings_view::withSetting(std::move(_draft), spec, std::move(value));
    _dirty = true;
    // Each edit bumps the counter that _save compares against the count taken at its click.
    ++_edits;
    refresh();
}

void SettingsView::_discard() {
    // Discard takes the controller's current settings whatever their revision, dropping every
    // edit.
    _takeSettings();
    _dirty = false;
    refresh();
}

void SettingsView::_takeSettings() {
    _draft = ClientController::deepCopy(_controller.settings());
    _seenRevision = _controller.settingsRevision();
}

QCoro::Task<> SettingsView::_save(QPointer<SettingsView> self, Json map, int edits) {
    // Both the page and the controller are held by QPointer across the await and checked once it
    // resumes.
    const QPointer<ClientController> controller(&self->_controller);
    const bool stored = co_await controller->saveSettings(std::move(map));
    // A refusal leaves the user's draft as it is; the controller shows why. Edits made while the save
    // ran are not in what was stored: they stay in the draft, still to be saved.
    if (!stored || !self || !controller || self->_edits != edits) co_return;
    // With dirty cleared and the stored settings taken, the draft follows the controller again
    // from their revision on.
    self->_dirty = false;
    self->_takeSettings();
    self->refresh();
}

} // namespace vesk

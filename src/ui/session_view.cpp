/*
 * Builds the page shown while this machine dials or watches another, and keeps it current.
 * SessionView owns a column with the SessionBar on top and at most one pane below it: a Waiting
 * pane while the phase is dialling, or a RemoteScreen after that. refresh() picks the pane from
 * the session list's phase and hands the bar the session being viewed. Each pane is made on first
 * need, kept across refreshes while its phase lasts, and swapped out by _showBelow, which defers
 * the deletion. The bar and the waiting pane read the session list themselves, and their Leave and
 * Cancel buttons start its leave() with a reason text.
 */
#include "ui/session_view.h"

#include "async/spawn.h"
#include "session/viewer_session.h"
#include "state/address.h"
#include "state/client_controller.h"
#include "state/sessions.h"
#include "ui/elements.h"
#include "ui/formats.h"
#include "ui/icons.h"
#include "ui/remote_screen.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Shows a label with the text, or hides it when the text is empty.
void showText(QLabel* label, const QString& text) {
    // The text is set only when it is non-empty, so a hidden label keeps its last text. Its
    // visibility alone follows whether there is anything to say.
    if (!text.isEmpty()) setText(label, text);
    label->setVisible(!text.isEmpty());
}

// A small one-line body-text label that stays hidden until showText gives it text. The name is
// passed to makeText the same way the bar's other labels pass their names.
QLabel* tag(const QString& name, QWidget* parent) {
    auto* label = makeText(QString(), theme::TextStyle::bodySmall, name, parent);
    label->setWordWrap(false);
    label->hide();
    return label;
}

} // namespace

SessionBar::SessionBar(Sessions& sessions, QWidget* parent) : QFrame(parent), _sessions(sessions) {
    setObjectName(QStringLiteral("sessionBar"));
    setProperty("surface", QStringLiteral("bar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(0);

    _icon = makeLabel(QString(), QStringLiteral("sessionBar.icon"), this);
    _icon->setFixedSize(18, 18);
    row->addWidget(_icon);
    row->addSpacing(8);

    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    _title = makeText(QString(), theme::TextStyle::titleSmall, QStringLiteral("sessionBar.title"), this);
    _title->setWordWrap(false);
    _desktopName =
        makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("sessionBar.desktopName"), this);
    _desktopName->setWordWrap(false);
    theme::setTone(_desktopName, "muted");
    names->addWidget(_title);
    names->addWidget(_desktopName);
    row->addLayout(names, 1);

    _via = tag(QStringLiteral("sessionBar.via"), this);
    _fps = tag(QStringLiteral("sessionBar.fps"), this);
    _in = tag(QStringLiteral("sessionBar.in"), this);
    // Each tag gets its own 12-pixel spacing before it. A hidden tag's spacing item stays in the
    // row, so its gap remains.
    for (QLabel* label : {_via, _fps, _in}) {
        row->addSpacing(12);
        row->addWidget(label);
    }
    row->addSpacing(8);
    auto* leave = makeButton(QStringLiteral("Leave"), theme::ButtonKind::outlined,
                             QStringLiteral("sessionBar.leave"), this);
    // The click hands the leave task to spawn instead of awaiting it, so the handler returns at
    // once.
    connect(leave, &QPushButton::clicked, this,
            [this] { spawn(_sessions.leave(QStringLiteral("left the session"))); });
    row->addWidget(leave);
}

void SessionBar::refresh(const ViewerSession& session) {
    // Painted again only when the scheme changed (light and dark follow the system during a session).
    if (const QColor colour = theme::current().onSurfaceVariant; colour != _iconColour) {
        _iconColour = colour;
        // The pixmap is drawn at the widget's device pixel ratio, so the 18-pixel icon stays sharp
        // on a scaled screen.
        _icon->setPixmap(iconPixmap(Icon::desktop, colour, 18, devicePixelRatioF()));
    }
    setText(_title, formatAddress(session.address()));
    showText(_desktopName, session.viewer().desktopName());
    const SessionStats& stats = session.stats();
    // Each tag empties, and so hides, when it has nothing to say: no via route, no frame counted
    // yet, or no byte received yet. For example, with stats.frames at 0 the fps tag is hidden even
    // if stats.fps holds a value.
    showText(_via, session.via().isEmpty() ? QString() : QStringLiteral("via ") + session.via());
    showText(_fps, stats.frames > 0 ? QString::number(stats.fps) + QStringLiteral(" fps") : QString());
    showText(_in, stats.bytesToViewer > 0 ? megabytesText(stats.bytesToViewer) + QStringLiteral(" MB in")
                                          : QString());
}

Waiting::Waiting(Sessions& sessions, QWidget* parent) : QWidget(parent), _sessions(sessions) {
    setObjectName(QStringLiteral("waiting"));
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    // The column takes the pane's width up to 420 pixels and its line fills it: a layout gives an aligned
    // label its narrow preferred width but the height it would need across the whole width, clipping it.
    auto* row = new QHBoxLayout;
    row->addStretch(0);
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("waiting.column"));
    box->setMaximumWidth(420);
    row->addWidget(box, 1);
    row->addStretch(0);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* ring = new ProgressRing(box);
    ring->setObjectName(QStringLiteral("waiting.ring"));
    column->addWidget(ring, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    _progress = makeText(QString(), theme::TextStyle::bodyMedium, QStringLiteral("waiting.progress"), box);
    _progress->setAlignment(Qt::AlignCenter);
    column->addWidget(_progress);
    column->addSpacing(14);
    auto* cancel = makeButton(QStringLiteral("Cancel"), theme::ButtonKind::outlined,
                              QStringLiteral("waiting.cancel"), box);
    connect(cancel, &QPushButton::clicked, this,
            [this] { spawn(_sessions.leave(QStringLiteral("cancelled the request"))); });
    column->addWidget(cancel, 0, Qt::AlignHCenter);
    outer->addLayout(row);
    outer->addStretch(1);
}

void Waiting::refresh() {
    const QString& progress = _sessions.progress();
    // An empty progress line falls back to a generic waiting text, so the label is never blank.
    setText(_progress, progress.isEmpty() ? QStringLiteral("Waiting for the other machine…") : progress);
}

SessionView::SessionView(ClientController& controller, QWidget* parent)
    : QWidget(parent), _sessions(controller.sessions()) {
    setObjectName(QStringLiteral("sessionView"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // The bar is built once and stays first in the column. Panes are added after it by _showBelow.
    _bar = new SessionBar(_sessions, this);
    _column->addWidget(_bar);
    // This first refresh picks the initial pane from the current phase.
    refresh();
}

SessionView::~SessionView() = default;

void SessionView::refresh() {
    const SessionPhase phase = _sessions.phase();
    ViewerSession* session = _sessions.viewing();
    // The code below dereferences session, so it relies on viewing() being non-null whenever
    // watchesAnother(phase) holds.
    if (!watchesAnother(phase)) {
        // The session has just ended: an empty page until the shell shows the rail's page again.
        _bar->hide();
        _showBelow(nullptr);
        return;
    }
    _bar->refresh(*session);
    _bar->show();
    const std::shared_ptr<RfbFrameBuffer>& frameBuffer = session->viewer().frameBuffer();
    if (phase == SessionPhase::dialling) {
        // The pane is made once per dialling spell and only refreshed on later calls. The
        // assignment runs before _showBelow, so _waiting already equals the pane there and is
        // spared by its sweep, while _screen is cleared.
        if (!_waiting) _showBelow(_waiting = new Waiting(_sessions, this));
        _waiting->refresh();
        return;
    }
    if (!_screen) {
        // The input callbacks capture a pointer to the session list, not this, and forward each
        // pointer and key event straight to it.
        Sessions* sessions = &_sessions;
        RemoteInput input{[sessions](const RfbPointer& pointer) { sessions->sendPointer(pointer); },
                          [sessions](const RfbKey& key) { sessions->sendKey(key); }};
        _showBelow(_screen = new RemoteScreen(std::move(input), frameBuffer, this));
    }
    // The frame buffer is handed over again at every refresh, so a buffer the session replaces
    // reaches the existing screen.
    _screen->setFrameBuffer(frameBuffer);
    _screen->refresh();
}

// Puts the pane under the bar in place of the one there; the one taken away goes on a later turn, since
// the change may come from inside one of its own handlers.
void SessionView::_showBelow(QWidget* pane) {
    // Only the two tracked panes can be removed. The pane being shown is skipped.
    for (QWidget* old : {static_cast<QWidget*>(_waiting), static_cast<QWidget*>(_screen)}) {
        if (!old || old == pane) continue;
        old->hide();
        _column->removeWidget(old);
        old->deleteLater();
    }
    // The pointers are cleared now rather than when the deferred deletion runs. This makes refresh
    // build a fresh pane the next time that phase comes round.
    if (pane != _waiting) _waiting = nullptr;
    if (pane != _screen) _screen = nullptr;
    // Stretch 1 gives the pane all the height the bar leaves. A null pane leaves the page empty
    // under the hidden bar.
    if (pane) _column->addWidget(pane, 1);
}

} // namespace vesk

/*
 * Shows the list of status banners and cards, or, while the controller reports a bridge error, a
 * centred card saying that the native core is not loaded. Both sit in one column, and refresh
 * shows one of them and hides the other. Each part is built on the first refresh that needs it and
 * then kept, so switching back and forth reuses the same widgets. The constructor builds only the
 * column, and nothing is visible until refresh runs. On the list path, refresh passes the
 * controller's and the session list's messages to the banners and asks each card to refresh
 * itself.
 */
#include "ui/status_view.h"

#include "native/vesk_bridge.h"
#include "state/client_controller.h"
#include "state/sessions.h"
#include "ui/status_view_internal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

namespace {

// How to build the core that this program looks for, from the top of the source tree.
#if defined(_WIN32)
constexpr char kCoreBuildHint[] =
    "Build the native core from its sources in native/vesk-core with the Windows release build "
    "(cmake --preset windows-release && cmake --build --preset windows-release, from the top of the "
    "source tree; then cmake --install build/windows-release --prefix <folder> puts vesk_core.dll beside "
    "vesk_client.exe), or set VESK_CORE_LIB to the library's path.";
#else
// Shown as the muted hint at the foot of the BridgeDown card, below the library path that was
// looked for.
constexpr char kCoreBuildHint[] =
    "Build the native core from its sources in native/vesk-core with the release build "
    "(cmake --preset release && cmake --build --preset release, from the top of the "
    "source tree), or set VESK_CORE_LIB to the library's path.";
#endif

} // namespace

StatusView::StatusView(ClientController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("statusView"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
}

void StatusView::refresh() {
    ClientController& c = _controller;
    // While the core is missing, the cards are not refreshed at all, and the list, if it was
    // built, is only hidden.
    if (const auto& bridgeError = c.bridgeError()) {
        if (_scroll) _scroll->hide();
        if (!_bridgeDown) {
            _bridgeDown = new BridgeDown(this);
            _column->addWidget(_bridgeDown);
        }
        _bridgeDown->setError(*bridgeError);
        _bridgeDown->show();
        return;
    }
    if (_bridgeDown) _bridgeDown->hide();
    // The list is built on the first refresh without a bridge error, so when the core is missing
    // at start no card exists until the error clears.
    if (!_scroll) _buildList();
    _scroll->show();

    Sessions& sessions = c.sessions();
    _error->setMessage(c.error());
    _notice->setMessage(c.notice());
    _sessionError->setMessage(sessions.error());
    _update->refresh();
    _identity->refresh();
    const bool enrolled = c.enrolled();
    // The Diderov card is shown only for an enrolled controller and is refreshed only then.
    _diderov->setVisible(enrolled);
    if (enrolled) _diderov->refresh();
    if (enrolled)
        _sharing->refresh();
    else
        _sharing->hide();
    _machine->refresh();
    _displays->refresh();
    _server->refresh();
    _policy->refresh();
}

void StatusView::_buildList() {
    ClientController& c = _controller;
    const ScrollList scrolling = makeScrollList(QStringLiteral("statusScroll"), this);
    _scroll = scrolling.scroll;
    QVBoxLayout* list = scrolling.list;
    QWidget* body = _scroll->widget();

    // Every banner and card is a child of the scroll area's inner widget.
    _error = new Banner(true, body);
    _error->setObjectName(QStringLiteral("banner.error"));
    _notice = new Banner(false, body);
    _notice->setObjectName(QStringLiteral("banner.notice"));
    _sessionError = new Banner(true, body);
    _sessionError->setObjectName(QStringLiteral("banner.sessionError"));
    _update = new UpdateCard(c, body);
    _identity = new IdentityCard(c, body);
    _diderov = new DiderovCard(c, body);
    _sharing = new SharingCard(c, body);
    _machine = new MachineCard(c, body);
    _displays = new DisplaysCard(c, body);
    _server = new ServerCard(c, body);
    _policy = new PolicyCard(c, body);
    // Banners come first and then the cards, in this order; the closing stretch keeps them at the
    // top when they are shorter than the scroll area.
    for (QWidget* entry :
         std::initializer_list<QWidget*>{_error, _notice, _sessionError, _update, _identity, _diderov,
                                         _sharing, _machine, _displays, _server, _policy})
        list->addWidget(entry);
    list->addStretch(1);
    _column->addWidget(_scroll);
}

BridgeDown::BridgeDown(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bridgeDown"));
    auto* card =
        new SectionCard(QStringLiteral("vesk-core is not loaded"),
                        QStringLiteral("The settings store and credential vault live in that library."));
    card->setObjectName(QStringLiteral("bridgeDownCard"));
    card->setMaximumWidth(520);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _message = makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("message"), card);
    // The error text can be selected with the mouse or the keyboard, so it can be copied.
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _lookedFor = new InfoRow(QStringLiteral("Looked for"), VeskBridge::libraryPath(), true, card);
    _lookedFor->setObjectName(QStringLiteral("row.lookedFor"));
    auto* hint = makeText(QString::fromLatin1(kCoreBuildHint), theme::TextStyle::bodySmall,
                          QStringLiteral("hint"), card);
    theme::setTone(hint, "muted");
    card->body()->addWidget(_message);
    card->body()->addSpacing(8);
    card->body()->addWidget(_lookedFor);
    card->body()->addSpacing(8);
    card->body()->addWidget(hint);

    // Centred on the page, at most 520 pixels wide.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // A stretch of 10 against 1 on each side gives the card most of the width until it reaches its
    // maximum.
    row->addWidget(card, 10);
    row->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    // Stretches above and below centre the card vertically as well.
    column->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
}

void BridgeDown::setError(const QString& error) {
    setText(_message, error);
    // The library path is read again at each error rather than kept from construction.
    _lookedFor->setValue(VeskBridge::libraryPath());
}

} // namespace vesk

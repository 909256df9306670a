/*
 * Builds the About page once in the constructor, then fills it from the controller in refresh().
 * The constructor lays out a scroll list with a header and three cards, and keeps pointers to the
 * check button and to each value row it will rewrite. refresh() sets all of those from the
 * controller's update state, bridge state, hello answer and paths answer. The constructor calls
 * refresh() last, so the card builders must have set every kept pointer by then. The paths card
 * and refresh() both walk kPathRows by index into _paths, so the table and that array must stay
 * the same length and order.
 */
#include "ui/about_view.h"

#include "async/spawn.h"
#include "state/client_controller.h"
#include "ui/elements.h"
#include "ui/formats.h"
#include "version.h"

#include "json/fields.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

namespace {

// One line of the paths card: the label shown, the key read from the paths answer, and the row's
// object name for tests.
struct PathRow {
    const char* label;
    const char* key; // in the core's paths.info answer
    const char* name;
};

// Five entries, one for each of the five slots of _paths; both loops index _paths by a row's
// position here.
constexpr PathRow kPathRows[] = {
    {"Config", "config_dir", "configDir"},
    {"Data", "data_dir", "dataDir"},
    {"Logs", "log_dir", "logDir"},
    {"Settings file", "settings_file", "settingsFile"},
    {"Credential file", "identity_file", "identityFile"},
};

// Two texts of the core's answer joined by a blank; none unless the answer holds both.
std::optional<QString> pairIn(const nlohmann::ordered_json& map, const char* first, const char* second) {
    const auto a = fields::text(map, first);
    const auto b = fields::text(map, second);
    if (!a || !b) return std::nullopt;
    // Example: platform "linux" and arch "x86_64" give "linux x86_64"; if either is missing, the
    // row falls back to the dash.
    return *a + u' ' + *b;
}

// Adds a monospace row to the card's body and returns it, so the caller can keep it for refresh();
// built without a value, it shows the dash.
InfoRow* monoRow(const QString& label, const QString& name, SectionCard* card,
                 const std::optional<QString>& value = std::nullopt) {
    auto* row = new InfoRow(label, value, true, card);
    row->setObjectName(name);
    card->body()->addWidget(row);
    return row;
}

} // namespace

AboutView::AboutView(ClientController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("aboutView"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    // The scroll area is parented to this view; list is the layout of its body.
    const auto [scroll, list] = makeScrollList(QStringLiteral("scroll"), this);
    page->addWidget(scroll);

    // scroll->widget() is the body that makeScrollList installed, so the header and cards become
    // its children.
    QWidget* body = scroll->widget();
    list->addWidget(_buildHeader(body));
    list->addWidget(_buildClientCard(body));
    list->addWidget(_buildCoreCard(body));
    list->addWidget(_buildPathsCard(body));
    list->addStretch(1);
    // Fills every kept row at once; until this call, the rows built without a value show the dash.
    refresh();
}

QWidget* AboutView::_buildHeader(QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 16);
    row->setSpacing(0);
    // A 44-pixel mark, centred vertically, then 14 pixels before the name column.
    row->addWidget(new VeskMark(44, header), 0, Qt::AlignVCenter);
    row->addSpacing(14);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* title = makeText(QStringLiteral("Vesk Duvodaz"), theme::TextStyle::titleMedium,
                           QStringLiteral("productName"), header);
    // The product's name and tagline have sizes of their own in the style sheet.
    title->setProperty("textStyle", QStringLiteral("productName"));
    auto* tagline = makeText(QStringLiteral("Remote desktop for Windows and Linux, over RFB 3.8"),
                             theme::TextStyle::bodySmall, QStringLiteral("productTagline"), header);
    tagline->setProperty("textStyle", QStringLiteral("productTagline"));
    names->addWidget(title);
    names->addWidget(tagline);
    row->addLayout(names, 1);
    return header;
}

QWidget* AboutView::_buildClientCard(QWidget* parent) {
    _check = makeButton(QStringLiteral("Check for updates"), theme::ButtonKind::text,
                        QStringLiteral("checkForUpdates"));
    // A click starts the update check as a task through spawn. In this file, the button's label
    // and enabled state change only in refresh().
    connect(_check, &QPushButton::clicked, this, [this] { spawn(_controller.updates().check()); });
    // _check is made without a parent; SectionCard places it at the right of this card's header as
    // its action.
    auto* card = new SectionCard(QStringLiteral("This client"), std::nullopt, _check, parent);
    card->setObjectName(QStringLiteral("thisClient"));
    // The client and protocol rows are fixed when built and not kept; only the bridge and
    // last-check rows are rewritten by refresh().
    monoRow(QStringLiteral("Client version"), QStringLiteral("clientVersion"), card,
            QString::fromLatin1(kClientVersion));
    monoRow(QStringLiteral("Protocol"), QStringLiteral("protocol"), card,
            QString::fromLatin1(kProtocolVersion) + QStringLiteral(" (RFB)"));
    _bridge = monoRow(QStringLiteral("Native bridge"), QStringLiteral("nativeBridge"), card);
    _lastCheck = monoRow(QStringLiteral("Last update check"), QStringLiteral("lastUpdateCheck"), card);
    return card;
}

QWidget* AboutView::_buildCoreCard(QWidget* parent) {
    auto* card = new SectionCard(QStringLiteral("vesk-core"), std::nullopt, nullptr, parent);
    card->setObjectName(QStringLiteral("core"));
    // Both rows start as the dash and are filled from the core's hello answer in refresh().
    _package = monoRow(QStringLiteral("Package"), QStringLiteral("corePackage"), card);
    _platform = monoRow(QStringLiteral("Platform"), QStringLiteral("corePlatform"), card);
    return card;
}

QWidget* AboutView::_buildPathsCard(QWidget* parent) {
    auto* card = new SectionCard(QStringLiteral("Where things live"),
                                 QStringLiteral("Settings are world-readable; the credential file is not"),
                                 nullptr, parent);
    card->setObjectName(QStringLiteral("paths"));
    // Row i takes its label and object name from kPathRows[i] and is stored in _paths[i], so
    // refresh() finds it by the same index.
    for (std::size_t i = 0; i < std::size(kPathRows); ++i)
        _paths[i] =
            monoRow(QString::fromLatin1(kPathRows[i].label), QString::fromLatin1(kPathRows[i].name), card);
    return card;
}

void AboutView::refresh() {
    const ClientController& c = _controller;
    const bool checking = c.updates().checking();
    _check->setText(checking ? QStringLiteral("Checking…") : QStringLiteral("Check for updates"));
    // Like every button that starts a controller operation, it also waits while the controller is busy.
    _check->setEnabled(!checking && c.enrolled() && !c.busy());

    // A bridge error takes precedence over the ABI number; without one, the row reads "abi "
    // followed by the number, for example "abi 3".
    _bridge->setValue(c.bridgeError() ? QStringLiteral("not loaded")
                                      : QStringLiteral("abi ") + QString::number(c.abi()));
    // lastCheck() is optional; without a value, the row says no check has happened since the
    // client started.
    _lastCheck->setValue(c.updates().lastCheck() ? aboutClock(*c.updates().lastCheck())
                                                 : QStringLiteral("not since this started"));
    _package->setValue(pairIn(c.hello(), "name", "version"));
    _platform->setValue(pairIn(c.hello(), "platform", "arch"));
    // Each path row reads its own key from the paths answer; setValue shows the dash for a missing
    // or empty text.
    for (std::size_t i = 0; i < std::size(kPathRows); ++i)
        _paths[i]->setValue(fields::text(c.paths(), kPathRows[i].key));
}

} // namespace vesk

/*
 * Builds the app bar and the navigation rail once, then keeps them and the page in step with the
 * controller through refresh. Each rail entry's click goes to select, which stores the index and
 * refreshes; the controller's changed() reaches refresh directly. Refresh redraws the title, pill,
 * chip and rail checks from the controller and the selected index. It then asks _pageDue which
 * page is due, lets _showPage swap that page in only when its kind differs, and calls the page's
 * own refresh.
 */
#include "ui/shell.h"

#include "state/client_controller.h"
#include "state/sessions.h"
#include "ui/elements.h"
#include "ui/rail_entry.h"

#include "json/fields.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vesk {

namespace {

struct Destination {
    const char* label;
    Icon icon;
    const char* objectName;
    VeskShell::Page page;
};

// The rail in display order: an entry's position is the index that select, selectedIndex and _rail
// use, and its label is also the app bar title.
constexpr Destination kRail[] = {
    {"Status", Icon::monitor, "rail.status", VeskShell::Page::status},
    {"Settings", Icon::sliders, "rail.settings", VeskShell::Page::settings},
    {"About", Icon::info, "rail.about", VeskShell::Page::about},
};

// A one-pixel line: a vertical one has a fixed width and a horizontal one a fixed height, leaving
// the other direction to the layout.
QFrame* divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("surface", QStringLiteral("divider"));
    if (orientation == Qt::Vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

} // namespace

std::optional<QString> ownAddress(const nlohmann::ordered_json& identity) {
    // An identity that is not registered yields no address, even when it carries one.
    if (!fields::isTrue(identity, "registered")) return std::nullopt;
    return fields::text(identity, "address");
}

VeskShell::VeskShell(ClientController& controller, ShellPages pages, QWidget* parent)
    : QWidget(parent), _controller(controller), _pages(std::move(pages)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setProperty("surface", QStringLiteral("appBar"));
    bar->setFixedHeight(64);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(24, 0, 0, 0);
    barRow->setSpacing(0);
    _title = makeText(QString(), theme::TextStyle::titleLarge, QStringLiteral("appBar.title"), bar);
    _title->setWordWrap(false);
    _pill = new LinkPill(LinkStatus::unknown, false, bar);
    _chip = new AddressChip(std::nullopt, bar);
    barRow->addWidget(_title, 1);
    barRow->addWidget(_pill, 0, Qt::AlignVCenter);
    barRow->addSpacing(12);
    barRow->addWidget(_chip, 0, Qt::AlignVCenter);
    barRow->addSpacing(16);
    column->addWidget(bar);
    column->addWidget(divider(Qt::Horizontal, this));

    _body = new QHBoxLayout;
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(0);
    auto* rail = new QFrame(this);
    rail->setObjectName(QStringLiteral("rail"));
    rail->setProperty("surface", QStringLiteral("rail"));
    auto* railColumn = new QVBoxLayout(rail);
    railColumn->setContentsMargins(0, 12, 0, 12);
    railColumn->setSpacing(12);
    // i is captured by value, so each entry's click selects its own index.
    for (int i = 0; i < int(std::size(kRail)); ++i) {
        _rail[i] = new RailEntry(QString::fromLatin1(kRail[i].label), kRail[i].icon, rail);
        _rail[i]->setObjectName(QString::fromLatin1(kRail[i].objectName));
        connect(_rail[i], &QAbstractButton::clicked, this, [this, i]() { select(i); });
        railColumn->addWidget(_rail[i]);
    }
    railColumn->addStretch(1);
    _body->addWidget(rail);
    _body->addWidget(divider(Qt::Vertical, this));
    column->addLayout(_body, 1);

    connect(&_controller, &ClientController::changed, this, &VeskShell::refresh);
    refresh();
}

void VeskShell::select(int index) {
    // An index out of range is ignored, leaving the selection and the page as they were.
    if (index < 0 || index >= int(std::size(kRail))) return;
    _selectedIndex = index;
    refresh();
}

void VeskShell::refresh() {
    const std::optional<QString> address = ownAddress(_controller.identity());
    setText(_title, QString::fromLatin1(kRail[_selectedIndex].label));
    _pill->set(_controller.link(), _controller.busy());
    _chip->setAddress(address);
    for (int i = 0; i < int(_rail.size()); ++i)
        _rail[i]->setChecked(i == _selectedIndex);

    _showPage(_pageDue());
    // The page's refresh runs only while a page widget exists; a page destroyed elsewhere reads as
    // null through the QPointer.
    if (_page && _refreshPage) _refreshPage();
}

VeskShell::Page VeskShell::_pageDue() const {
    // The session page overrides the rail's choice without changing _selectedIndex, so the rail's
    // page comes back once watchesAnother no longer holds.
    if (watchesAnother(_controller.sessions().phase())) return Page::session;
    return kRail[_selectedIndex].page;
}

void VeskShell::_showPage(Page kind) {
    // A live page of the same kind is kept, so an ordinary refresh rebuilds nothing; a null _page
    // is rebuilt even when the kind matches.
    if (_page && _pageKind == kind) return;
    if (_page) {
        // The change that replaces a page may come from inside one of its handlers: let it return first.
        _body->removeWidget(_page);
        _page->hide();
        _page->deleteLater();
        _page = nullptr;
        // The callback is dropped with the page, so it is never run against a widget that is
        // awaiting deletion.
        _refreshPage = nullptr;
    }
    const PageFactory& make = kind == Page::status     ? _pages.status
                              : kind == Page::settings ? _pages.settings
                              : kind == Page::about    ? _pages.about
                                                       : _pages.session;
    // The kind is recorded even when no page follows, so pageShown reports the page that is due
    // while page() stays null.
    _pageKind = kind;
    if (!make) return;
    ShellPage made = make(_controller, this);
    _page = made.widget;
    _refreshPage = std::move(made.refresh);
    if (!_page) return;
    _body->addWidget(_page, 1);
    _page->show();
}

} // namespace vesk

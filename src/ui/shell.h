// The window's shell: the app bar (the selected page's title, the server link pill and this machine's
// address chip), the navigation rail (Status, Settings, About) and the page. The session view takes the
// page's place while the session list dials or watches a machine, whatever the rail shows.
//
// The shell is the one listener of the controller's changed(): at each change it refreshes itself and
// the page shown. A page that is replaced is destroyed (later, on the event loop, since the change may
// come from inside one of its own handlers) and built afresh when it comes back.
#pragma once

#include "ui/page_view.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace vesk {

class AddressChip;
class ClientController;
class LinkPill;
class RailEntry;

// How the shell builds its pages; each factory makes one page for the controller, as a child of parent.
// A page without a factory is left empty.
struct ShellPages {
    PageFactory status;
    PageFactory settings;
    PageFactory about;
    PageFactory session;
};

// The pages of the product.
ShellPages standardPages();

// The address the app bar's chip shows: the identity's address when its "registered" is the boolean
// true, else none.
std::optional<QString> ownAddress(const nlohmann::ordered_json& identity);

class VeskShell : public QWidget {
    Q_OBJECT
public:
    enum class Page { status, settings, about, session };

    VeskShell(ClientController& controller, ShellPages pages, QWidget* parent = nullptr);

    // The selected rail entry: 0 Status, 1 Settings, 2 About.
    int selectedIndex() const { return _selectedIndex; }
    // Chooses a rail entry and refreshes.
    void select(int index);
    // Refreshes the app bar, the rail and the page shown, replacing the page when another one is due.
    void refresh();

    Page pageShown() const { return _pageKind; }
    // The page shown; null while none is.
    QWidget* page() const { return _page; }

private:
    Page _pageDue() const;
    void _showPage(Page kind);

    ClientController& _controller;
    ShellPages _pages;
    int _selectedIndex = 0;
    QLabel* _title;
    LinkPill* _pill;
    AddressChip* _chip;
    std::array<RailEntry*, 3> _rail{};
    QHBoxLayout* _body;
    QPointer<QWidget> _page;
    std::function<void()> _refreshPage;
    Page _pageKind = Page::status;
};

} // namespace vesk

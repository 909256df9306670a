// A page of the shell: any widget built for the controller with a refresh() that sets every text,
// enabled state and visibility from the controller's fields. refresh() is cheap, since it runs for every
// screen update of a watched session. A page exists only while it is shown: the shell builds it afresh
// each time it comes back, so whatever it keeps goes with it.
#pragma once

#include <QWidget>
#include <functional>

namespace vesk {

class ClientController;

// One built page: the widget, and how to refresh it.
struct ShellPage {
    QWidget* widget = nullptr;
    std::function<void()> refresh;
};

// Builds one page for the controller, as a child of parent.
using PageFactory = std::function<ShellPage(ClientController& controller, QWidget* parent)>;

// The factory of a view constructed as View(ClientController&, QWidget*) with a refresh() of its own.
template <typename View> PageFactory pageOf() {
    return [](ClientController& controller, QWidget* parent) {
        auto* view = new View(controller, parent);
        return ShellPage{view, [view]() { view->refresh(); }};
    };
}

} // namespace vesk

// A page of the shell: a view of the controller that the shell refreshes at every change the controller
// announces. refresh() sets every text, enabled state and visibility from the controller's fields and is
// cheap, since it runs for every screen update of a watched session. A page exists only while it is
// shown: the shell builds it afresh each time it comes back, so whatever it keeps goes with it.
#pragma once

#include <QWidget>

namespace vesk {

class ClientController;

class PageView : public QWidget {
    Q_OBJECT
public:
    explicit PageView(ClientController& controller, QWidget* parent = nullptr)
        : QWidget(parent), _controller(controller) {}

    virtual void refresh() = 0;

protected:
    ClientController& controller() const { return _controller; }

private:
    ClientController& _controller;
};

} // namespace vesk

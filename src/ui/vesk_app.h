// The root view: it owns the one ClientController, starts it (without waiting) when first shown and
// disposes it when it goes away, which leaves a running session running. It applies the window's look
// (the scheme the system prefers, followed from then on) and holds the shell as its one page.
#pragma once

#include "async/one_shot.h"
#include "state/client_controller.h"
#include "ui/shell.h"

#include <QWidget>
#include <memory>

namespace vesk {

class VeskApp : public QWidget {
    Q_OBJECT
public:
    // The controller is made here, from bindBridge and setup; a runner passes programBridge().
    explicit VeskApp(BridgeBinder bindBridge, ControllerSetup setup = {}, ShellPages pages = standardPages(),
                     QWidget* parent = nullptr);
    ~VeskApp() override;

    ClientController& controller() const { return *_controller; }
    VeskShell& shell() const { return *_shell; }
    // Disposes the controller, which ends the tools start-up waits on, and gives the signal that fires
    // once start-up has ended (fired already when it never began). Its last steps need turns of the
    // loop: a runner lets the loop turn until then, so that nothing of start-up is left at exit.
    OneShot shutDown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<ClientController> _controller;
    VeskShell* _shell;
    bool _started = false;
    OneShot _startEnded;
};

// The program's binding of the core: the process-wide VeskBridge.
BridgeBinder programBridge();

} // namespace vesk

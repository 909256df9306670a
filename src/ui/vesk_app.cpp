#include "ui/vesk_app.h"

#include "async/spawn.h"
#include "native/vesk_bridge.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace vesk {

VeskApp::VeskApp(BridgeBinder bindBridge, ControllerSetup setup, ShellPages pages, QWidget* parent)
    : QWidget(parent),
      _controller(std::make_unique<ClientController>(std::move(bindBridge), std::move(setup))) {
    setObjectName(QStringLiteral("veskApp"));
    setWindowTitle(QStringLiteral("Vesk Duvodaz"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme::follow(*app);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _shell = new VeskShell(*_controller, std::move(pages), this);
    column->addWidget(_shell);
}

VeskApp::~VeskApp() {
    // The pages go first, while the controller they show still exists; then the controller is disposed.
    delete _shell;
    _controller->dispose();
}

void VeskApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_started) return;
    _started = true;
    spawn(_start(this));
}

QCoro::Task<> VeskApp::_start(QPointer<VeskApp> self) {
    co_await self->_controller->start();
    // Start-up's last steps (the enrolment key read, the session list started) may change what the
    // window shows without announcing it: show them now rather than at the next change.
    if (self) self->_shell->refresh();
}

BridgeBinder programBridge() {
    return []() -> VeskBridge& { return VeskBridge::instance(); };
}

} // namespace vesk

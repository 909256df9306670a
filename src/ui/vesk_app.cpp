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
    spawn(_controller->start());
}

BridgeBinder programBridge() {
    return []() -> VeskBridge& { return VeskBridge::instance(); };
}

} // namespace vesk

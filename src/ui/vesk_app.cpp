#include "ui/vesk_app.h"

#include "async/spawn.h"
#include "native/vesk_bridge.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Runs start-up and says when it has ended, whichever way it ends.
QCoro::Task<> startThenSay(QCoro::Task<> start, OneShot ended) {
    struct Say {
        OneShot ended;
        ~Say() { ended.fire(); }
    } say{ended};
    co_await start;
}

} // namespace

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
    spawn(startThenSay(_controller->start(), _startEnded));
}

OneShot VeskApp::shutDown() {
    _controller->dispose();
    if (!_started) _startEnded.fire();
    return _startEnded;
}

BridgeBinder programBridge() {
    return []() -> VeskBridge& { return VeskBridge::instance(); };
}

} // namespace vesk

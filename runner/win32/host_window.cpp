/*
 * The top-level window of the Windows runner. On creation it makes a view controller at the client
 * area's size, embeds the controller's view as its child, and stays hidden until the engine's
 * next-frame callback shows it. Messages go first to the controller, then to the base window.
 */
#include "host_window.h"

HostWindow::HostWindow(const vesk::engine::EngineProject& project)
    : _project(std::make_unique<vesk::engine::EngineProject>(project)) {}

HostWindow::~HostWindow() {
    // The controller, which holds the engine, ends before the project it was made from.
    _viewController.reset();
    _project.reset();
}

bool HostWindow::OnCreate() {
    if (!Win32Window::OnCreate()) return false;

    const RECT frame = ClientRectangle();
    _viewController = std::make_unique<vesk::engine::ViewController>(frame.right - frame.left,
                                                                     frame.bottom - frame.top, *_project);
    // A false result makes CreateTopLevel fail, and the program then exits with 1.
    if (!_viewController->engine() || !_viewController->view()) return false;

    RegisterAppPlugins(*_viewController->engine());
    EmbedChildView(_viewController->view()->nativeWindow());
    _viewController->engine()->setNextFrameCallback([this] { FirstFrameShow(); });
    // The window is still hidden, so this frame is painted off the screen, and its callback then
    // shows the window.
    _viewController->forceRedraw();
    return true;
}

void HostWindow::OnWindowDestroyed() {
    _viewController.reset();
}

void HostWindow::FirstFrameShow() {
    MakeVisible();
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (_viewController) {
        if (auto result = _viewController->offerMessage(window, message, wparam, lparam)) return *result;
    }
    // A changed system font list makes the engine look up its fonts again.
    if (message == WM_FONTCHANGE && _viewController && _viewController->engine())
        _viewController->engine()->reloadSystemFonts();
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

void RegisterAppPlugins(vesk::engine::Engine&) {}

#include "engine/application_hooks.h"
#include "engine/engine_impl.h"

#include <QImage>
#include <QWindow>
#include <cstdlib>

namespace vesk::engine {

namespace {

constexpr wchar_t kParkingClass[] = L"VeskEngineParking";

// A test's way to see the runner fail when the view cannot be made.
bool viewRefused() {
    const char* value = std::getenv("VESK_ENGINE_FAIL_VIEW");
    return value && *value && std::string(value) != "0";
}

HWND makeParkingWindow() {
    static const bool registered = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kParkingClass;
        return RegisterClassW(&windowClass) != 0;
    }();
    if (!registered) return nullptr;
    return CreateWindowExW(0, kParkingClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

HWND windowOf(const QWidget& root) {
    return reinterpret_cast<HWND>(root.windowHandle()->winId());
}

// Messages that Windows sends to top-level windows only; Qt learns from them of display, scheme and
// setting changes, so the view hears them from the window that hosts it.
bool isTopLevelNotice(UINT message) {
    switch (message) {
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
    case WM_DISPLAYCHANGE:
        return true;
    }
    return false;
}

} // namespace

View::Impl::~Impl() {
    if (root) endEntryPoint(std::move(root));
    holder.reset();
    if (parking) DestroyWindow(parking);
}

void View::Impl::adoptParent() {
    const HWND parent = GetAncestor(windowOf(*root), GA_PARENT);
    if (!parent || parent == reinterpret_cast<HWND>(holder->winId())) return;
    // The runner moved the window; Qt's parent follows, so that Qt's view of the window tree is true.
    auto adopted = std::unique_ptr<QWindow>(QWindow::fromWinId(reinterpret_cast<WId>(parent)));
    root->windowHandle()->setParent(adopted.get());
    holder = std::move(adopted);
    if (parking) {
        DestroyWindow(parking);
        parking = nullptr;
    }
}

View::View(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

View::~View() = default;

HWND View::nativeWindow() const {
    return windowOf(*_impl->root);
}

std::unique_ptr<View> makeView(Engine& engine, int width, int height) {
    auto& root = engine.impl().root;
    if (!root || viewRefused()) return nullptr;

    auto impl = std::make_unique<View::Impl>();
    impl->parking = makeParkingWindow();
    if (!impl->parking) return nullptr;
    impl->holder.reset(QWindow::fromWinId(reinterpret_cast<WId>(impl->parking)));

    impl->root = std::move(root);
    // Without a frame of its own from the start, so that Qt counts no frame margins once it is a child.
    impl->root->setWindowFlag(Qt::FramelessWindowHint);
    impl->root->setAttribute(Qt::WA_NativeWindow);
    impl->root->winId();
    impl->root->windowHandle()->setParent(impl->holder.get());
    const HWND window = windowOf(*impl->root);
    MoveWindow(window, 0, 0, width, height, FALSE);
    impl->root->show();
    return std::make_unique<View>(std::move(impl));
}

ViewController::ViewController(int width, int height, const EngineProject& project) {
    _engine = startEngine(project);
    if (_engine) _view = makeView(*_engine, width, height);
}

ViewController::~ViewController() {
    _view.reset();
    _engine.reset();
}

std::optional<LRESULT> ViewController::offerMessage(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
    if (_view && isTopLevelNotice(message)) SendMessageW(_view->nativeWindow(), message, wparam, lparam);
    return std::nullopt;
}

void ViewController::forceRedraw() {
    if (!_view) return;
    View::Impl& view = _view->impl();
    view.adoptParent();
    if (view.root->windowHandle()->isExposed()) {
        view.root->repaint();
        return;
    }
    // Windows paints nothing inside a window that is not shown yet, and the runner shows its window only
    // after the first frame: that frame is laid out and painted off the screen, which makes the view ready
    // to show; the window's own paint follows as soon as it is shown.
    QImage frame(view.root->size() * view.root->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(view.root->devicePixelRatioF());
    view.root->render(&frame);
}

} // namespace vesk::engine

/*
 * Implements the engine embedding's classes for the window tests against one process-wide
 * Embedding record. A ViewController counts itself and records the requested size. Unless the test
 * set noEngine or noView, it also makes an Engine and a View whose native window is a visible
 * child parked in a hidden popup. The other engine functions only count calls, hand back the
 * test's DPI, or answer the one scripted message. Tests call reset between cases so every count
 * starts from zero.
 */
#include "fake_embedding.h"

#include <tuple>

namespace fake {

Embedding& embedding() {
    static Embedding state;
    return state;
}

void reset() {
    embedding() = Embedding{};
}

namespace {

constexpr wchar_t kViewClass[] = L"FakeEngineView";

std::pair<HWND, HWND> makeViewWindow(int width, int height) {
    // The class is registered once per process. If that fails, every later call returns a pair of
    // null windows.
    static const bool registered = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kViewClass;
        return RegisterClassW(&windowClass) != 0;
    }();
    if (!registered) return {};
    // Parked in a hidden window of its own until the runner adopts it, as the real engine does.
    HWND parking =
        CreateWindowExW(0, kViewClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HWND view = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, parking,
                                nullptr, nullptr, nullptr);
    return {view, parking};
}

} // namespace

} // namespace fake

namespace vesk::engine {

struct Engine::Impl {};
struct View::Impl {
    HWND window = nullptr;
    HWND parking = nullptr;
};

Engine::Engine(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
Engine::~Engine() = default;
void Engine::setNextFrameCallback(std::function<void()> callback) {
    fake::embedding().nextFrame = std::move(callback);
}
void Engine::reloadSystemFonts() {
    ++fake::embedding().fontReloads;
}

View::View(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
// The view goes first. Destroying the parking window would also destroy a view still parked in it,
// which would leave the view's handle stale.
View::~View() {
    if (_impl->window) DestroyWindow(_impl->window);
    if (_impl->parking) DestroyWindow(_impl->parking);
}
HWND View::nativeWindow() const {
    return _impl->window;
}

ViewController::ViewController(int width, int height, const EngineProject&) {
    auto& state = fake::embedding();
    ++state.controllers;
    ++state.liveControllers;
    state.width = width;
    state.height = height;
    // With noEngine the controller keeps neither engine nor view. With noView it has an engine but
    // no view. Together these let a test make window creation fail at either step.
    if (state.noEngine) return;
    _engine = std::make_unique<Engine>(std::make_unique<Engine::Impl>());
    if (state.noView) return;
    auto view = std::make_unique<View::Impl>();
    std::tie(view->window, view->parking) = fake::makeViewWindow(width, height);
    state.view = view->window;
    _view = std::make_unique<View>(std::move(view));
}

ViewController::~ViewController() {
    // Dropping liveControllers here lets tests see that the host window released its controller.
    --fake::embedding().liveControllers;
    _view.reset();
    _engine.reset();
}

std::optional<LRESULT> ViewController::offerMessage(HWND, UINT message, WPARAM, LPARAM) {
    auto& state = fake::embedding();
    state.offered.push_back(message);
    // Every offered message is logged, but only the single scripted message gets an answer; any
    // other yields nullopt so the host handles it.
    if (state.handles && state.handles->first == message) return state.handles->second;
    return std::nullopt;
}

void ViewController::forceRedraw() {
    ++fake::embedding().redraws;
}

UINT monitorDpi(HMONITOR) {
    return fake::embedding().dpi;
}

void resyncOutputStreams() {
    ++fake::embedding().resyncs;
}

} // namespace vesk::engine

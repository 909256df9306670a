// The window embedding of the engine that runs the application: what vesk_client.exe's window code uses
// to start the application and host its view. The engine is Qt (the application object, its event
// dispatcher and the application's root widget); the runner sees only the calls below.
//
// Everything here runs on the process's main thread, driven by the runner's own message loop: Qt's
// event dispatcher receives its timers, socket notices and posted events as window messages of its
// internal window, which that loop dispatches like any other.
//
// Two implementations link against this header: the real one (engine/*.cpp, on Qt) and the tests' fake.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

namespace vesk::engine {

// What the engine runs, described by folders relative to the executable's folder, which the engine
// resolves. Built for one folder ("data"): the asset folder data\assets inside it. The application
// itself is linked into the executable, and Qt brings its own Unicode data.
class EngineProject {
public:
    explicit EngineProject(const std::wstring& folder) : _assetsPath(folder + L"\\assets") {}

    const std::wstring& assetsPath() const { return _assetsPath; }

    // The application function to run; empty for the application's own entry point.
    const std::string& entryPoint() const { return _entryPoint; }
    void setEntryPoint(std::string name) { _entryPoint = std::move(name); }

    // Handed to the entry point, as UTF-8 texts.
    const std::vector<std::string>& entryPointArguments() const { return _entryPointArguments; }
    void setEntryPointArguments(std::vector<std::string> arguments) {
        _entryPointArguments = std::move(arguments);
    }

private:
    std::wstring _assetsPath;
    std::string _entryPoint;
    std::vector<std::string> _entryPointArguments;
};

// The running application. Owned by its view controller.
class Engine {
public:
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Called once, after the next frame has been drawn; a later call replaces a callback not yet called.
    void setNextFrameCallback(std::function<void()> callback);
    // The system's font list changed: the application's fonts are looked up afresh.
    void reloadSystemFonts();

    struct Impl;
    explicit Engine(std::unique_ptr<Impl> impl);
    Impl& impl() const { return *_impl; }

private:
    std::unique_ptr<Impl> _impl;
};

// The view that draws the application: a native child window. Owned by its view controller.
class View {
public:
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    HWND nativeWindow() const;

    struct Impl;
    explicit View(std::unique_ptr<Impl> impl);
    Impl& impl() const { return *_impl; }

private:
    std::unique_ptr<Impl> _impl;
};

// Starts the engine for a project and makes its view at the given size in physical pixels. When the
// engine cannot start, engine() and view() are null; when the view cannot be made, view() is null.
// Destroying the controller ends the view and then the engine.
class ViewController {
public:
    ViewController(int width, int height, const EngineProject& project);
    ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    Engine* engine() const { return _engine.get(); }
    View* view() const { return _view.get(); }

    // A message of the top-level window that hosts the view, offered here first: the result when the
    // view handled it, nothing when the window should go on with it.
    std::optional<LRESULT> offerMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // Draws the view again now, whether or not anything changed.
    void forceRedraw();

private:
    std::unique_ptr<Engine> _engine;
    std::unique_ptr<View> _view;
};

// The DPI of a monitor (96 when it cannot be read).
UINT monitorDpi(HMONITOR monitor);

// After the process opened a console: writes to the C and C++ standard streams reach it from now on.
void resyncOutputStreams();

} // namespace vesk::engine

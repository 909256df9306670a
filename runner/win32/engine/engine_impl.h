// The engine's inside, shared by its source files: the application object and what it runs.
#pragma once

#include "engine/embedding.h"

#include <QApplication>
#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {

// Calls a callback once, on the turn of the loop after the next paint of any widget, which is when that
// frame has reached the window.
class FrameWatcher : public QObject {
public:
    explicit FrameWatcher(std::function<void()> callback) : _callback(std::move(callback)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> _callback;
    bool _seen = false;
};

struct Engine::Impl {
    // The arguments the application object was made with; they outlive it.
    std::vector<std::string> argumentTexts;
    std::vector<char*> argumentPointers;
    int argumentCount = 0;

    std::unique_ptr<QApplication> app;
    // The entry point's root view, until the view takes it.
    std::unique_ptr<QWidget> root;
    std::unique_ptr<FrameWatcher> frameWatcher;

    ~Impl();
};

struct View::Impl {
    std::unique_ptr<QWidget> root;
    // Where the view's window waits for the runner's window to adopt it.
    HWND parking = nullptr;
    // Qt's stand-in for the native window that holds the view: first the parking window, then the
    // runner's window.
    std::unique_ptr<QWindow> holder;

    ~Impl();
    // Follows the view's window to the parent the runner gave it.
    void adoptParent();
};

// Starts the application for a project; null when no application object can be made.
std::unique_ptr<Engine> startEngine(const EngineProject& project);
// The view of the engine's root view at a size in physical pixels; null when there is none.
std::unique_ptr<View> makeView(Engine& engine, int width, int height);

} // namespace vesk::engine

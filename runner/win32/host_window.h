// The window of vesk_client.exe: a top-level window whose content is the engine's view, which draws the
// application. The engine and its view live as long as the window; the window stays hidden until the
// engine has drawn its first frame. Main thread only.
#pragma once

#include "engine/embedding.h"
#include "win32_window.h"

#include <memory>

class HostWindow : public Win32Window {
public:
    explicit HostWindow(const vesk::engine::EngineProject& project);
    ~HostWindow() override;

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
    bool OnCreate() override;
    void OnWindowDestroyed() override;

private:
    // The engine's next-frame callback: the first frame is there, so the window may show.
    void FirstFrameShow();

    std::unique_ptr<vesk::engine::EngineProject> _project;
    std::unique_ptr<vesk::engine::ViewController> _viewController;
};

// Where extensions would be registered with the engine; the application needs none.
void RegisterAppPlugins(vesk::engine::Engine& engine);

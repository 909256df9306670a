// The base of the runner's top-level windows: creation at the DPI of the nearest monitor, the title bar
// that follows the system's light or dark app theme, the hosted child view kept at the size of the
// client area, and the window class shared by every window of the process. Main thread only.
#pragma once

#include <string>
#include <windows.h>

class Win32Window {
public:
    struct Point {
        unsigned int x;
        unsigned int y;
    };
    struct Size {
        unsigned int width;
        unsigned int height;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window, hidden, with origin and size in logical pixels scaled by the DPI of the
    // monitor nearest to the origin; then OnCreate decides. False when either fails.
    bool CreateTopLevel(const std::wstring& title, const Point& origin, const Size& size);
    // Whether destroying the window ends the message loop.
    void SetExitOnClose(bool exitOnClose);
    void MakeVisible();
    RECT ClientRectangle() const;
    // Makes child the window's content: a child window kept at the size of the client area.
    void EmbedChildView(HWND child);
    void DestroyTopLevel();

    HWND WindowHandle() const { return _window; }

    // The procedure of the window class.
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    virtual bool OnCreate();
    virtual void OnWindowDestroyed();

private:
    bool _exitOnClose = false;
    HWND _window = nullptr;
    HWND _childContent = nullptr;
};

// The number of Win32Window objects alive.
int LiveWindowCount();

// Registers the window class of the runner's windows once, and unregisters it again.
class WindowClassRegistry {
public:
    static WindowClassRegistry& Instance();

    // The class name, registering the class first unless it is registered.
    const wchar_t* ClassName();
    void Unregister();
    bool IsRegistered() const { return _registered; }

private:
    bool _registered = false;
};

// Gives the window's title bar the light or dark look of the user's app theme (AppsUseLightTheme); keeps
// the system's default look when that cannot be read.
void ApplyTitleBarTheme(HWND window);

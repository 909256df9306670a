// The Linux side's view of wine's windows on the X display: find a top-level window by its title and
// grab what the screen shows of it.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <optional>

struct _XDisplay;

namespace runner_test {

class X11Screen {
public:
    // The display of DISPLAY; null when it cannot be opened.
    X11Screen();
    ~X11Screen();
    X11Screen(const X11Screen&) = delete;
    X11Screen& operator=(const X11Screen&) = delete;

    bool isOpen() const { return _display != nullptr; }
    // Where on the screen a viewable top-level window of that title is.
    std::optional<QRect> viewableWindow(const QString& title) const;
    // The screen's pixels inside a rectangle (cut to the screen).
    QImage grab(const QRect& area) const;

private:
    _XDisplay* _display = nullptr;
};

} // namespace runner_test

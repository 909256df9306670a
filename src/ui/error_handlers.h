// The application's two error handlers, and the one place that catches what escapes a view.
//
// - The catch-all handler receives every error nobody else handles: what escapes a task started through
//   spawn (async/spawn.h), and what escapes an event handler outside drawing (a click, a timer).
// - The drawing-error handler receives what escapes while a view is built, laid out or painted.
//
// Each writes the error to the console, then, while they exist, to the client log (AppLog::current) and
// to the problem reporter (Diagnostics::current). Neither ends the process, rethrows or shows anything.
// Used on the application's event loop.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QString>
#include <exception>
#include <optional>

namespace vesk {

// Logged as "unhandled", reported as "unhandled error".
void handleUncaught(std::exception_ptr error, const std::optional<QString>& stack = std::nullopt);
// Logged and reported as "while drawing".
void handleDrawingError(std::exception_ptr error, const std::optional<QString>& stack = std::nullopt);

// Makes handleUncaught the handler of spawn's uncaught errors.
void installUncaughtHandler();

// Events whose handlers build, lay out or paint a view.
bool isDrawingEvent(QEvent::Type type);

// The application object of the window: a QApplication whose notify() catches what escapes any event
// handler and hands it to the drawing-error handler or the catch-all handler, after which the loop goes
// on as if the event had not been handled.
class VeskApplication : public QApplication {
    Q_OBJECT
public:
    VeskApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace vesk

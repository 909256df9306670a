/*
 * Sends exceptions that escape event delivery or spawned tasks to two handlers that differ only in
 * their labels. VeskApplication::notify wraps each delivery in a try, picks a handler with
 * isDrawingEvent, and reports the event as unhandled. installUncaughtHandler routes spawn's
 * uncaught errors to handleUncaught. Both handlers print to the console first, then pass the error
 * on through logAndReport.
 */
#include "ui/error_handlers.h"

#include "async/spawn.h"
#include "system/app_log.h"
#include "system/diagnostics.h"

#include <QtGlobal>

namespace vesk {

namespace {

// Example: "uncaught error: " plus the error text, then the stack on the following lines; an
// absent or empty stack is left out.
void toConsole(const QString& what, std::exception_ptr error, const std::optional<QString>& stack) {
    QString text = what + QStringLiteral(": ") + errorText(error);
    if (stack && !stack->isEmpty()) text += u'\n' + *stack;
    qCritical().noquote() << text;
}

// The steps both handlers share after the console: the client log, then the problem reporter, each
// only while it exists.
void logAndReport(const QString& logMessage, const QString& reportMessage, std::exception_ptr error,
                  const std::optional<QString>& stack) {
    // Each step runs only when its current() is non-null, so an error raised before the log or
    // reporter exists still reaches the console.
    if (AppLog* log = AppLog::current()) log->error(logMessage, errorText(error), stack);
    if (Diagnostics* reporter = Diagnostics::current()) reporter->report(reportMessage, error, stack);
}

} // namespace

void handleUncaught(std::exception_ptr error, const std::optional<QString>& stack) {
    toConsole(QStringLiteral("uncaught error"), error, stack);
    logAndReport(QStringLiteral("unhandled"), QStringLiteral("unhandled error"), error, stack);
}

void handleDrawingError(std::exception_ptr error, const std::optional<QString>& stack) {
    toConsole(QStringLiteral("error while drawing"), error, stack);
    logAndReport(QStringLiteral("while drawing"), QStringLiteral("while drawing"), error, stack);
}

void installUncaughtHandler() {
    // The lambda passes no stack, so errors from spawned tasks are printed, logged and reported
    // without one.
    setUncaughtHandler([](std::exception_ptr error) { handleUncaught(error); });
}

bool isDrawingEvent(QEvent::Type type) {
    switch (type) {
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::UpdateLater:
    case QEvent::LayoutRequest:
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::ShowToParent:
    case QEvent::Polish:
    case QEvent::PolishRequest:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::ApplicationFontChange:
    case QEvent::ScreenChangeInternal:
    case QEvent::Expose:
        return true;
    default:
        return false;
    }
}

VeskApplication::VeskApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VeskApplication::notify(QObject* receiver, QEvent* event) {
    // Read before delivery: a handler may delete the event's receiver, never the event itself.
    const bool drawing = isDrawingEvent(event->type());
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (drawing)
            handleDrawingError(std::current_exception());
        else
            handleUncaught(std::current_exception());
        // Returning false tells Qt the event was not handled; the error is not rethrown.
        return false;
    }
}

} // namespace vesk

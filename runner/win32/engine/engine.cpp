/*
 * Starts the Qt application object for a project, runs the application's entry point inside it and
 * holds the root view until the view takes it. The argument texts, the pointers into them and the
 * count live in Engine::Impl, beside the application object they were given to, so they stay alive
 * as long as it does. A FrameWatcher, installed as an event filter on the whole application, calls
 * a callback once, on the loop turn after the first paint. Impl ends in a fixed order: the watcher
 * first, then the root view while the application object still exists, then the application
 * object.
 */
#include "engine/application_hooks.h"
#include "engine/engine_impl.h"

#include <QEvent>
#include <QFontDatabase>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QtGui/private/qfontdatabase_p.h>

namespace vesk::engine {

namespace {

std::string programPath() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The path becomes the first argument text, stored as UTF-8.
    return QString::fromWCharArray(path, static_cast<qsizetype>(length)).toStdString();
}

} // namespace

bool FrameWatcher::eventFilter(QObject* watched, QEvent* event) {
    // Only the first paint of any widget counts; _seen keeps later paints from queuing a second
    // call.
    if (event->type() == QEvent::Paint && !_seen && watched->isWidgetType()) {
        _seen = true;
        // The paint has reached the backing store; the flush to the window follows before the loop turns.
        QPointer<FrameWatcher> self(this);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self]() {
                // A watcher replaced by setNextFrameCallback, or destroyed with the engine, before
                // this queued call runs leaves self null, so a replaced callback is never called.
                if (!self) return;
                // Moved out first, so the callback stays alive even if it replaces this watcher
                // and so destroys it.
                auto callback = std::move(self->_callback);
                QCoreApplication::instance()->removeEventFilter(self);
                if (callback) callback();
            },
            Qt::QueuedConnection);
    }
    // The paint goes on to its widget.
    return false;
}

Engine::Impl::~Impl() {
    frameWatcher.reset();
    if (root) endEntryPoint(std::move(root));
    app.reset();
}

Engine::Engine(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

Engine::~Engine() = default;

void Engine::setNextFrameCallback(std::function<void()> callback) {
    auto& app = *_impl->app;
    if (_impl->frameWatcher) app.removeEventFilter(_impl->frameWatcher.get());
    _impl->frameWatcher = std::make_unique<FrameWatcher>(std::move(callback));
    app.installEventFilter(_impl->frameWatcher.get());
}

void Engine::reloadSystemFonts() {
    // Clears Qt's cached font lookups so that the system's new font list is read.
    QFontDatabasePrivate::instance()->invalidate();
    // Every widget measures its text again.
    for (QWidget* widget : QApplication::allWidgets()) {
        QEvent changed(QEvent::FontChange);
        QCoreApplication::sendEvent(widget, &changed);
    }
}

std::unique_ptr<Engine> startEngine(const EngineProject& project) {
    // Qt has one application object a process.
    if (QCoreApplication::instance()) return nullptr;

    auto impl = std::make_unique<Engine::Impl>();
    impl->argumentTexts.push_back(programPath());
    QStringList arguments;
    for (const std::string& argument : project.entryPointArguments()) {
        impl->argumentTexts.push_back(argument);
        arguments.append(QString::fromStdString(argument));
    }
    // The pointers are taken only after every text is pushed, so no later push can move the
    // strings they point into. With two arguments: three texts, four pointers ending in null, and
    // a count of three.
    for (std::string& text : impl->argumentTexts)
        impl->argumentPointers.push_back(text.data());
    impl->argumentPointers.push_back(nullptr);
    impl->argumentCount = static_cast<int>(impl->argumentTexts.size());

    impl->app = makeApplicationObject(impl->argumentCount, impl->argumentPointers.data());
    if (!impl->app) return nullptr;
    // A null root still yields an engine; makeView then answers null.
    impl->root = runEntryPoint(*impl->app, project.entryPoint(), arguments);
    return std::make_unique<Engine>(std::move(impl));
}

} // namespace vesk::engine

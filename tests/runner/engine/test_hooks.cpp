// What the engine runs in its tests: a plain QApplication and the test root view; the entry point
// "none" builds no root view. The end lets the loop turn once, as the application's end does while its
// start-up ends, and counts the ends that found the application object there.
#include "engine/application_hooks.h"
#include "test_root.h"

#include <QEventLoop>
#include <QTimer>

namespace vesk::engine {

std::unique_ptr<QApplication> makeApplicationObject(int& argc, char** argv) {
    return std::make_unique<QApplication>(argc, argv);
}

std::unique_ptr<QWidget> runEntryPoint(QApplication&, const std::string& entryPoint, const QStringList&) {
    if (entryPoint == "none") return nullptr;
    auto root = std::make_unique<runner_test::TestRoot>();
    runner_test::TestRoot::last = root.get();
    return root;
}

void endEntryPoint(std::unique_ptr<QWidget> root) {
    if (!QCoreApplication::instance()) return;
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    ++runner_test::TestRoot::endedTurningTheLoop;
    root.reset();
}

} // namespace vesk::engine

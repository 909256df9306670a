// What the engine runs in its tests: a plain QApplication and the test root view; the entry point
// "none" builds no root view.
#include "engine/application_hooks.h"
#include "test_root.h"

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

} // namespace vesk::engine

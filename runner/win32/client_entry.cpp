// What vesk_client.exe's engine runs: the application's window object, its entry point and its end.
#include "engine/application_hooks.h"
#include "main/entry.h"
#include "main/test_control.h"

namespace vesk::engine {

std::unique_ptr<QApplication> makeApplicationObject(int& argc, char** argv) {
    return std::make_unique<VeskApplication>(argc, argv);
}

std::unique_ptr<QWidget> runEntryPoint(QApplication& app, const std::string& entryPoint,
                                       const QStringList& arguments) {
    // The application has one entry point, the default one.
    if (!entryPoint.empty()) return nullptr;
    auto root = veskMain(static_cast<VeskApplication&>(app), arguments);
    // Serves a test that asks for it, for as long as the root view lives.
    if (root) new TestControl(*root, root.get());
    return root;
}

void endEntryPoint(std::unique_ptr<QWidget> root) {
    // The root views runEntryPoint builds are the application's.
    endRoot(std::unique_ptr<VeskApp>(static_cast<VeskApp*>(root.release())));
}

} // namespace vesk::engine

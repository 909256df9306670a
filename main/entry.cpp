#include "main/entry.h"

namespace vesk {

std::unique_ptr<VeskApp> veskMain(VeskApplication& app, const QStringList& arguments, BridgeBinder bindBridge,
                                  ControllerSetup setup) {
    Q_UNUSED(arguments);
    installUncaughtHandler();
    app.setApplicationName(QStringLiteral("Vesk Duvodaz"));
    try {
        return std::make_unique<VeskApp>(std::move(bindBridge), std::move(setup));
    } catch (...) {
        handleUncaught(std::current_exception());
        return nullptr;
    }
}

} // namespace vesk

#include "main/entry.h"

#include "async/spawn.h"

#include <QEventLoop>
#include <QPointer>
#include <chrono>

namespace vesk {

namespace {

constexpr std::chrono::seconds kEndLimit(10);

QCoro::Task<> quitWhen(OneShot ended, QPointer<QEventLoop> loop) {
    co_await pause(kEndLimit, ended);
    if (loop) loop->quit();
}

} // namespace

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

void endRoot(std::unique_ptr<VeskApp> root) {
    if (!root) return;
    const OneShot ended = root->shutDown();
    if (!ended.fired()) {
        QEventLoop loop;
        spawn(quitWhen(ended, &loop));
        loop.exec();
    }
    root.reset();
}

} // namespace vesk

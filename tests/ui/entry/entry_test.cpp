#include "async/spawn.h"
#include "async/vesk_error.h"
#include "main/entry.h"
#include "native/vesk_bridge.h"
#include "support/async_test.h"
#include "system/app_log.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vesk {
namespace {

// Fails before its first wait, so its failure reaches the handler while spawn() runs: the test waits for
// nothing, and no deadline hangs on how long the new window's first turns of the loop take.
QCoro::Task<> failAtOnce(QString text) {
    throw VeskError(text);
    co_return;
}

TEST(Entry, BuildsTheRootViewUnderTheCatchAllHandler) {
    setUncaughtHandler({});
    QTemporaryDir folder;
    const auto log = AppLog::open(folder.path());
    auto* app = qobject_cast<VeskApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);

    std::unique_ptr<VeskBridge> never;
    auto root = veskMain(*app, {QStringLiteral("--ignored")}, [&never]() -> VeskBridge& {
        never = VeskBridge::open(QStringLiteral("/nonexistent/libvesk_core.so"));
        return *never;
    });
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->objectName(), QStringLiteral("veskApp"));
    EXPECT_EQ(root->shell().selectedIndex(), 0);

    // Errors of asynchronous work now reach the catch-all handler, which logs them.
    spawn(failAtOnce(QStringLiteral("after the entry")));
    QFile file(log->file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("ERROR unhandled: after the entry"));
    setUncaughtHandler({});
}

} // namespace
} // namespace vesk

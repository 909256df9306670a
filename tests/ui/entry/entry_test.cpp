#include "async/one_shot.h"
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

using namespace std::chrono_literals;

QCoro::Task<> failLater(QString text) {
    co_await pause(1ms, OneShot());
    throw VeskError(text);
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
    spawn(failLater(QStringLiteral("after the entry")));
    ASSERT_TRUE(test::runUntil([&] {
        QFile file(log->file());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("ERROR unhandled: after the entry");
    }));
    setUncaughtHandler({});
}

} // namespace
} // namespace vesk

#include "async/one_shot.h"
#include "async/spawn.h"
#include "async/vesk_error.h"
#include "support/async_test.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <stdexcept>

using vesk::OneShot;
using vesk::test::runTurns;

namespace {

QCoro::Task<> failAfter(OneShot go, bool* started) {
    *started = true;
    co_await go;
    throw vesk::VeskError(QStringLiteral("the broker went away"));
}

QCoro::Task<int> throwsAtOnce() {
    throw 42; // not a std::exception
    co_return 0;
}

class Spawn : public ::testing::Test {
protected:
    void SetUp() override { vesk::test::ensureApp(); }
    void TearDown() override { vesk::setUncaughtHandler({}); }
};

TEST_F(Spawn, StartsWithoutWaitingAndHandsTheEscapedErrorToTheHandler) {
    QStringList seen;
    vesk::setUncaughtHandler([&seen](std::exception_ptr e) { seen << vesk::errorText(e); });
    OneShot go;
    bool started = false;
    vesk::spawn(failAfter(go, &started));
    EXPECT_TRUE(started);
    EXPECT_TRUE(seen.isEmpty());

    go.fire();
    runTurns(3);
    EXPECT_EQ(seen, QStringList{QStringLiteral("the broker went away")});
}

TEST_F(Spawn, WritesToStderrWithoutAHandlerOrWhenTheHandlerFails) {
    testing::internal::CaptureStderr();
    vesk::spawn(throwsAtOnce());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "uncaught error: unknown error\n");

    vesk::setUncaughtHandler([](std::exception_ptr) { throw std::runtime_error("handler broke"); });
    testing::internal::CaptureStderr();
    vesk::spawn(throwsAtOnce());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "uncaught error: unknown error\nthe handler for uncaught errors failed too: handler broke\n");
}

} // namespace

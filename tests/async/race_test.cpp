#include "async/race.h"
#include "support/async_test.h"

#include <QString>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace std::chrono_literals;
using vesk::OneShot;
using vesk::test::runAsync;
using vesk::test::runTurns;

namespace {

// An operation that completes when its signal fires, and notes that it finished.
QCoro::Task<int> valueAfter(OneShot go, int value, bool* finished = nullptr) {
    co_await go;
    if (finished) *finished = true;
    co_return value;
}

QCoro::Task<int> failAfter(OneShot go, bool* finished = nullptr) {
    co_await go;
    if (finished) *finished = true;
    throw std::runtime_error("refused");
}

QCoro::Task<> nothingAfter(OneShot go) {
    co_await go;
}

QCoro::Task<int> ready(int value) {
    co_return value;
}

OneShot fired() {
    OneShot signal;
    signal.fire();
    return signal;
}

class Race : public ::testing::Test {
protected:
    void SetUp() override { vesk::test::ensureApp(); }
    // Ends the operations that lost their race, as their owner would.
    void TearDown() override {
        later.fire();
        runTurns(3);
    }
    OneShot later;
};

TEST_F(Race, FirstOfGivesTheFirstResultAndTheLoserRunsOn) {
    OneShot slow;
    bool loserFinished = false;
    auto result = runAsync(vesk::firstOf(valueAfter(slow, 1, &loserFinished), valueAfter(fired(), 2)));
    ASSERT_EQ(result.index(), 1u);
    EXPECT_EQ(std::get<1>(result), 2);

    EXPECT_FALSE(loserFinished);
    slow.fire();
    runTurns(3);
    EXPECT_TRUE(loserFinished);
}

TEST_F(Race, FirstOfFailsWithTheFirstFailureAndDropsALateOne) {
    EXPECT_THROW(runAsync(vesk::firstOf(valueAfter(later, 1), failAfter(fired()))), std::runtime_error);

    OneShot slow;
    bool loserFinished = false;
    auto result = runAsync(vesk::firstOf(failAfter(slow, &loserFinished), valueAfter(fired(), 3)));
    EXPECT_EQ(std::get<1>(result), 3);
    slow.fire();
    runTurns(3);
    EXPECT_TRUE(loserFinished); // its failure went nowhere
}

TEST_F(Race, FirstOfTakesACompleteOperationAtOnceAndVoidArms) {
    auto both = runAsync(vesk::firstOf(ready(5), ready(6)));
    ASSERT_EQ(both.index(), 0u);
    EXPECT_EQ(std::get<0>(both), 5);

    auto withVoid = runAsync(vesk::firstOf(valueAfter(later, 1), nothingAfter(fired())));
    EXPECT_EQ(withVoid.index(), 1u);
}

TEST_F(Race, FirstOfAnOperationAndASignal) {
    EXPECT_EQ(runAsync(vesk::firstOf(valueAfter(later, 1), fired())), std::nullopt);
    OneShot stop;
    EXPECT_EQ(runAsync(vesk::firstOf(valueAfter(fired(), 2), stop)), 2);
    EXPECT_EQ(stop.waiterCount(), 0);
    EXPECT_EQ(runAsync(vesk::firstOf(ready(3), fired())), 3); // complete before the race: it wins
    EXPECT_THROW(runAsync(vesk::firstOf(failAfter(fired()), OneShot())), std::runtime_error);
}

TEST_F(Race, TimeOutFailsWithTheGivenTextAndTheOperationRunsOn) {
    OneShot never;
    bool finished = false;
    try {
        runAsync(vesk::withTimeout(valueAfter(never, 1, &finished), 10ms,
                                   QStringLiteral("the host did not answer the session ticket")));
        ADD_FAILURE() << "no time-out";
    } catch (const vesk::VeskError& e) {
        EXPECT_NE(dynamic_cast<const vesk::TimeoutError*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "the host did not answer the session ticket");
        EXPECT_EQ(e.message(), QStringLiteral("the host did not answer the session ticket"));
    }
    never.fire();
    runTurns(3);
    EXPECT_TRUE(finished); // its late answer is dropped
}

TEST_F(Race, TimeOutLetsAnOperationThatEndsInTimeThrough) {
    EXPECT_EQ(runAsync(vesk::withTimeout(valueAfter(fired(), 4), 1h, QStringLiteral("late"))), 4);
    EXPECT_EQ(runAsync(vesk::withTimeout(ready(5), 0ms, QStringLiteral("late"))), 5);
    EXPECT_NO_THROW(runAsync(vesk::withTimeout(nothingAfter(fired()), 1h, QStringLiteral("late"))));
    EXPECT_THROW(runAsync(vesk::withTimeout(failAfter(fired()), 1h, QStringLiteral("late"))),
                 std::runtime_error);
}

} // namespace

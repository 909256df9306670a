// Linked into every application test program: the application exists before the first test, because a
// QCoro task runs its first step as soon as it is called, before runAsync (or anything else) is entered.
#include "support/async_test.h"

#include <gtest/gtest.h>

namespace {

class ApplicationFirst : public ::testing::Environment {
public:
    void SetUp() override { vesk::test::ensureApp(); }
};

[[maybe_unused]] ::testing::Environment* const kApplicationFirst =
    ::testing::AddGlobalTestEnvironment(new ApplicationFirst);

} // namespace

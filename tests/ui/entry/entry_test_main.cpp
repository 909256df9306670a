// The error handlers' tests need the application object of the window itself, made before any test:
// this program brings its own main instead of the shared test application.
#include "support/async_test.h"
#include "ui/error_handlers.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vesk::VeskApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

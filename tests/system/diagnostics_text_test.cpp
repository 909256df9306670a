// The problem reporter's text helpers, which need no broker.
#include "api/api_exception.h"
#include "async/race.h"
#include "support/qt_print.h"
#include "system/diagnostics.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace vesk {
namespace {

template <typename E> std::exception_ptr failure(E error) {
    return std::make_exception_ptr(std::move(error));
}

// The default limit is 600 characters; one more adds " […]", and an empty string stays empty. The
// limit counts code points, so a surrogate pair is one character and never split.
TEST(DiagnosticsClip, CutsAfterTheLimitAndMarksTheCut) {
    const QString x600(600, u'x');
    EXPECT_EQ(Diagnostics::clip(x600), x600);
    EXPECT_EQ(Diagnostics::clip(x600 + u'y'), x600 + QStringLiteral(" [\u2026]"));
    EXPECT_EQ(Diagnostics::clip(QString()), QString());
    // A character outside the basic plane counts once and is never cut in half.
    const QString smile = QStringLiteral("\U0001F600");
    EXPECT_EQ(Diagnostics::clip(smile.repeated(3), 3), smile.repeated(3));
    EXPECT_EQ(Diagnostics::clip(smile.repeated(4), 3), smile.repeated(3) + QStringLiteral(" [\u2026]"));
}

// Failures declared in this project are named without their namespace, standard ones with std::, a
// non-class exception by its type, and no exception gives an empty string.
TEST(DiagnosticsTypeName, NamesOurFailuresWithoutTheirNamespace) {
    EXPECT_EQ(Diagnostics::typeName(failure(ApiException(503, QStringLiteral("x"), QStringLiteral("y")))),
              QStringLiteral("ApiException"));
    EXPECT_EQ(Diagnostics::typeName(failure(TimeoutError(QStringLiteral("late")))),
              QStringLiteral("TimeoutError"));
    EXPECT_EQ(Diagnostics::typeName(failure(std::runtime_error("x"))), QStringLiteral("std::runtime_error"));
    EXPECT_EQ(Diagnostics::typeName(std::make_exception_ptr(42)), QStringLiteral("int"));
    EXPECT_EQ(Diagnostics::typeName(nullptr), QString());
}

} // namespace
} // namespace vesk

// A request's id as the session list compares and answers it, whatever type the server gave it.
#include "state/sessions.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

TEST(RequestId, IsTheIdsTextForm) {
    const struct {
        Json request;
        QString id;
    } cases[] = {
        {Json{{"id", "s-1"}}, QStringLiteral("s-1")},    {Json{{"id", 7}}, QStringLiteral("7")},
        {Json{{"id", 2.5}}, QStringLiteral("2.5")},      {Json{{"id", true}}, QStringLiteral("true")},
        {Json{{"id", nullptr}}, QStringLiteral("null")}, {Json::object(), QStringLiteral("null")},
        {Json{{"id", {1, 2}}}, QStringLiteral("[1,2]")}, {Json("s-1"), QStringLiteral("null")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestId(c.request), c.id) << c.request.dump();
}

} // namespace
} // namespace vesk

#include "api/http_exchange.h"
#include "support/async_test.h"
#include "support/finished_reply.h"

#include <gtest/gtest.h>
#include <optional>

namespace vesk::api {
namespace {

using Head = QList<QPair<QByteArray, QByteArray>>;

// What the exchange makes of a reply as Qt finishes it: an answer, or the text of its failure.
TEST(HttpExchange, ABodyShorterThanItsAnnouncedLengthIsNoAnswer) {
    struct Case {
        const char* name;
        int status;
        Head head;
        QByteArray body;
        QNetworkReply::NetworkError error;
        std::optional<QString> failure; // none: an answer
    };
    const QString cut = QStringLiteral("the connection closed after 10 of 100 bytes (t)");
    const Case cases[] = {
        {"finished as if whole",
         200,
         {{"content-length", "100"}},
         QByteArray(10, 'x'),
         QNetworkReply::NoError,
         cut},
        {"finished as closed",
         200,
         {{"content-length", "100"}},
         QByteArray(10, 'x'),
         QNetworkReply::RemoteHostClosedError,
         cut},
        {"an error answer cut short",
         500,
         {{"content-length", "100"}},
         QByteArray(10, 'x'),
         QNetworkReply::InternalServerError,
         cut},
        {"whole", 200, {{"content-length", "10"}}, QByteArray(10, 'x'), QNetworkReply::NoError, std::nullopt},
        {"no length", 200, {}, QByteArray(10, 'x'), QNetworkReply::NoError, std::nullopt},
        {"no body by its status", 204, {{"content-length", "100"}}, {}, QNetworkReply::NoError, std::nullopt},
        // Qt unpacks such a body; the length counted the packed bytes.
        {"compressed",
         200,
         {{"content-length", "100"}, {"content-encoding", "gzip"}},
         QByteArray(10, 'x'),
         QNetworkReply::NoError,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* reply =
            new test::FinishedReply(c.status, c.head, c.body, c.error, QStringLiteral("Connection closed"));
        try {
            const HttpAnswer answer =
                test::runAsync(exchange(reply, std::chrono::seconds(1), QStringLiteral("t")));
            EXPECT_FALSE(c.failure) << "an answer of " << answer.body.size() << " bytes";
            EXPECT_EQ(answer.body, c.body);
        } catch (const ApiException& e) {
            EXPECT_EQ(e.error(), QStringLiteral("unreachable"));
            EXPECT_EQ(std::optional(e.detail()), c.failure);
        }
    }
}

} // namespace
} // namespace vesk::api

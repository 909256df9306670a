#include "support/async_test.h"
#include "support/finished_reply.h"
#include "support/manual_clock.h"
#include "update/package_reply.h"
#include "update/update_offer.h"

#include <gtest/gtest.h>

namespace vesk::update {
namespace {

using namespace std::chrono_literals;
using test::runAsync;

QCoro::Task<QByteArray> wholeBody(PackageReply& reply) {
    QByteArray body;
    while (const auto chunk = co_await reply.nextChunk())
        body += *chunk;
    co_return body;
}

// Qt's client finishes some replies whose connection closed in the middle of the body as if the body
// were whole: the announced length still tells, and the download fails with a text that says so.
TEST(PackageReply, ABodyShorterThanItsAnnouncedLengthIsABrokenDownload) {
    const test::ManualClock clock;
    for (const auto error : {QNetworkReply::NoError, QNetworkReply::RemoteHostClosedError}) {
        PackageReply reply(new test::FinishedReply(200, {{"content-length", "100"}}, QByteArray(10, 'x'),
                                                   error, QStringLiteral("Connection closed")),
                           1s, 1s, 1s, clock);
        EXPECT_EQ(runAsync(reply.begun()), 200);
        try {
            runAsync(wholeBody(reply));
            ADD_FAILURE() << "a body cut short passed for the whole";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("the connection closed after 10 of 100 bytes"));
        }
    }

    PackageReply whole(new test::FinishedReply(200, {{"content-length", "10"}}, QByteArray(10, 'x')), 1s, 1s,
                       1s, clock);
    EXPECT_EQ(runAsync(whole.begun()), 200);
    EXPECT_EQ(runAsync(wholeBody(whole)), QByteArray(10, 'x'));
}

} // namespace
} // namespace vesk::update

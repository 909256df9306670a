// The update engine's parts that need no broker: the offer, the stored file name and the exit.
#include "support/qt_print.h"
#include "update/updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// The uppercase hash is stored in lowercase. A size of 1234.9 becomes 1234. auto_update given as
// the string "true" stays false.
TEST(UpdateOffer, ReadsTheAnswerAndFallsBackOnAbsentOrMistypedFields) {
    const std::string hex(64, 'A');
    const auto offer = UpdateOffer::fromPayload(Json{{"version", "0.2.0"},
                                                     {"filename", "v.exe"},
                                                     {"url", "downloads/v.exe"},
                                                     {"sha256", hex},
                                                     {"size_bytes", 1234.9},
                                                     {"arch", "x86_64"},
                                                     {"notes", "faster"},
                                                     {"mandatory", true},
                                                     {"auto_update", "true"},
                                                     {"check_interval_hours", 6},
                                                     {"channel", "stable"}});
    EXPECT_EQ(offer.sha256, QString(64, u'a'));
    EXPECT_TRUE(offer.verifiable());
    EXPECT_EQ(offer.sizeBytes, 1234);
    EXPECT_TRUE(offer.mandatory);
    EXPECT_FALSE(offer.autoUpdate); // only the boolean true counts
    EXPECT_EQ(offer.checkIntervalHours, 6);
    EXPECT_EQ(offer.toString(), QStringLiteral("0.2.0 v.exe"));

    // A numeric version and a string size are mistyped, so they fall back to their defaults, and
    // the result equals an offer holding only the url. With no filename the url takes its place in
    // toString, after the empty version.
    const auto bare =
        UpdateOffer::fromPayload(Json{{"version", 2}, {"url", "http://x/y"}, {"size_bytes", "9"}});
    EXPECT_EQ(bare, UpdateOffer{.url = QStringLiteral("http://x/y")});
    EXPECT_EQ(bare.toString(), QStringLiteral(" http://x/y"));

    struct Case {
        std::string sha256;
        bool verifiable;
    };
    // A hash is verifiable only if it has exactly 64 characters and all are hex digits, in either
    // case. 63 or 65 characters fail, a trailing 'g' fails, 63 zeros plus 'F' passes, and empty
    // fails.
    for (const Case& c :
         {Case{std::string(63, 'a'), false}, Case{std::string(65, 'a'), false},
          Case{std::string(63, 'a') + "g", false}, Case{std::string(63, '0') + "F", true}, Case{"", false}}) {
        EXPECT_EQ(UpdateOffer::fromPayload(Json{{"sha256", c.sha256}}).verifiable(), c.verifiable)
            << c.sha256;
    }
}

TEST(UpdateOffer, AnAddressIsAbsoluteOrAPathOnTheApiTarget) {
    const ServerTarget target(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), 5199);
    const auto uri = [&](const char* url) {
        return UpdateOffer{.url = QString::fromLatin1(url)}.uri(target).toString();
    };
    EXPECT_EQ(uri("downloads/x.exe"), QStringLiteral("http://127.0.0.1:5199/downloads/x.exe"));
    EXPECT_EQ(uri("/downloads/x.exe"), QStringLiteral("http://127.0.0.1:5199/downloads/x.exe"));
    EXPECT_EQ(uri("https://cdn.example/x.exe"), QStringLiteral("https://cdn.example/x.exe"));
}

TEST(UpdateOffer, TextForms) {
    // A stage reads as "UpdateStage.<name>". An outcome reads as "stage: message", or just the
    // stage when the message is empty. An installer command reads as its path followed by its
    // arguments, separated by spaces.
    EXPECT_EQ(toString(UpdateStage::downloaded), QStringLiteral("UpdateStage.downloaded"));
    EXPECT_EQ((UpdateOutcome{UpdateStage::failed, QStringLiteral("no"), false}).toString(),
              QStringLiteral("failed: no"));
    EXPECT_EQ((UpdateOutcome{UpdateStage::deferred, {}, false}).toString(), QStringLiteral("deferred"));
    EXPECT_EQ((InstallerCommand{QStringLiteral("/u/x.sh"), {QStringLiteral("/S")}}).toString(),
              QStringLiteral("/u/x.sh /S"));
}

TEST(UpdaterSafeName, KeepsTheNameInsideTheFolder) {
    // Slashes, backslashes, inner whitespace and each non-ASCII character, the emoji included,
    // become one underscore, while dots and surrounding spaces differ: outer whitespace is
    // trimmed. "../x.exe" becomes ".._x.exe". ".", ".." and a blank name fall back to the prefix
    // followed by the version.
    const struct {
        const char* filename;
        QString stored;
    } cases[] = {
        {"../x.exe", QStringLiteral(".._x.exe")},
        {".", QStringLiteral("vadevizedev-1.2.3")},
        {"..", QStringLiteral("vadevizedev-1.2.3")},
        {"  \t", QStringLiteral("vadevizedev-1.2.3")},
        {" vesk+1.2_3-a.exe ", QStringLiteral("vesk+1.2_3-a.exe")},
        {"C:\\Windows\\x.exe", QStringLiteral("C__Windows_x.exe")},
        {"/etc/passwd", QStringLiteral("_etc_passwd")},
        {"a b\nc", QStringLiteral("a_b_c")},
        {"n\xc3\xafx\xf0\x9f\x98\x80", QStringLiteral("n_x_")},
    };
    for (const auto& c : cases) {
        const UpdateOffer offer{.version = QStringLiteral("1.2.3"),
                                .filename = QString::fromUtf8(c.filename)};
        EXPECT_EQ(Updater::safeName(offer), c.stored) << c.filename;
    }
    // The fallback sanitises the version as well: with no filename, "../9" becomes ".._9" after
    // the prefix.
    EXPECT_EQ(Updater::safeName(UpdateOffer{.version = QStringLiteral("../9")}),
              QStringLiteral("vadevizedev-.._9"));
}

TEST(UpdaterExit, EndsTheProcessWithExitCodeZero) {
    // The threadsafe style runs the death test in a freshly started copy of the test binary rather
    // than a bare fork. This suits a process that has already started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Updater::exitProcess(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vesk

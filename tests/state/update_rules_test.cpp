// The update control's rules that need no broker: the check interval and the download folder.
#include "state/update_control.h"
#include "support/qt_print.h"

#include <QDir>
#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(UpdateRules, TheCheckIntervalIsTheSettingElseTheOffersElseTwelveHoursHeldToAWeek) {
    const auto hours = [](std::optional<qint64> setting, std::optional<int> offered) {
        ClientSettings settings;
        settings.checkIntervalHours = setting;
        std::optional<UpdateOffer> offer;
        if (offered) offer = UpdateOffer{.checkIntervalHours = *offered};
        return checkIntervalHours(settings, offer);
    };
    EXPECT_EQ(hours(std::nullopt, std::nullopt), 12);
    EXPECT_EQ(hours(std::nullopt, 6), 6);
    EXPECT_EQ(hours(24, 6), 24);
    EXPECT_EQ(hours(0, 6), 1);
    EXPECT_EQ(hours(500, std::nullopt), 168);
    EXPECT_EQ(hours(std::nullopt, -3), 1);
}

TEST(UpdateRules, PackagesGoOnlyIntoAFolderOfThisUsers) {
    EXPECT_EQ(downloadFolder(std::nullopt), QString());
    EXPECT_EQ(downloadFolder(QString()), QString());
    EXPECT_EQ(downloadFolder(QStringLiteral("/home/u/.local/share/vadevizedev")),
              QDir::toNativeSeparators(QStringLiteral("/home/u/.local/share/vadevizedev/updates")));
}

} // namespace
} // namespace vesk

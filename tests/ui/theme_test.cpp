/*
 * Tests of the theme. They check that every text colour of the style sheet and palette reaches a
 * 4.5 contrast ratio on each fill it is drawn on, in both modes. They also cover the primary
 * colour keeping the seed's hue, tones keeping their lightness, blending between schemes, the
 * generated sheet, applying a mode, and, off Windows, how the system's preference is read from
 * GTK. The helpers compute relative luminance and contrast as WCAG defines them, and composite a
 * translucent colour over an opaque one. readings brings these together by walking the sheet's
 * surfaces and inks, then a fixed list of palette role pairs.
 */
#include "ui/icons.h"
#include "ui/system_scheme.h"
#include "ui/theme.h"
#include "ui/theme_sheet.h"
#include "ui/theme_tones.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vesk {
namespace {

using theme::Mode;

// Converts each sRGB channel to linear light and weights it. White gives 1.0 and black gives 0.0.
double luminance(const QColor& c) {
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// Computes (lighter + 0.05) / (darker + 0.05), so the ratio is at least 1. White on black gives
// 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a) + 0.05, lb = luminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

// Measures the shorter way round the circle. For hues 350 and 10, d is 340, so the distance is 20.
double hueDistance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360 - d);
}

// A colour as it shows over an opaque one.
QColor over(const QColor& base, const QColor& layer) {
    // Each channel moves from the base towards the layer by the layer's alpha. The result is
    // opaque and the base's own alpha is ignored. Black under white at alpha 0.5 gives 0.5 grey.
    const double a = layer.alphaF();
    auto one = [a](double b, double l) { return b + (l - b) * a; };
    return QColor::fromRgbF(float(one(base.redF(), layer.redF())), float(one(base.greenF(), layer.greenF())),
                            float(one(base.blueF(), layer.blueF())));
}

// One text and fill pair: what names it for the failure message, and ratio is its contrast.
struct Reading {
    QString what;
    double ratio;
};

// Every text colour of the style sheet and of the palette against every fill it can be drawn on, as it
// shows there: a translucent fill over each surface that holds texts.
std::vector<Reading> readings(const theme::Scheme& scheme) {
    using theme::sheet::Use;
    const auto colours = theme::sheet::colours(scheme);
    auto colour = [&](const char* name) {
        // A name missing from the table fails the expectation, but the lambda still returns
        // value()'s default so the remaining readings go on.
        EXPECT_TRUE(colours.contains(QLatin1String(name))) << name;
        return colours.value(QLatin1String(name));
    };
    std::vector<Reading> out;
    auto read = [&](const QString& what, const QColor& text, const QColor& fill) {
        // The text is composited over its fill first, because a translucent text colour reads only
        // as it shows there.
        out.push_back({what, contrast(over(fill, text), fill)});
    };
    // A surface with its own label colour is read with those labels on its fill.
    for (const auto& surface : theme::sheet::surfaces())
        if (surface.labels)
            read(QLatin1String(surface.selector) + QStringLiteral(" labels"), colour(surface.labels),
                 colour(surface.fill));
    for (const auto& ink : theme::sheet::inks()) {
        if (ink.use == Use::disabled) continue; // a control out of use need not stand out
        for (const auto& surface : theme::sheet::surfaces()) {
            // Each ink is read on every surface that has no label colour. When the ink has a fill
            // of its own, that fill is laid over the surface first.
            if (surface.labels) continue;
            QColor fill = colour(surface.fill);
            if (ink.fill) fill = over(fill, colour(ink.fill));
            read(QLatin1String(ink.selector) + QStringLiteral(" on ") + QLatin1String(surface.selector),
                 colour(ink.text), fill);
        }
    }
    // What Qt draws from the palette alone: menus, the selection, tool tips, placeholders.
    const QPalette palette = theme::palette(scheme);
    // Pairs of a text role and the role it is drawn on.
    const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
        {QPalette::WindowText, QPalette::Window},       {QPalette::Text, QPalette::Base},
        {QPalette::Text, QPalette::AlternateBase},      {QPalette::PlaceholderText, QPalette::Base},
        {QPalette::ButtonText, QPalette::Button},       {QPalette::HighlightedText, QPalette::Highlight},
        {QPalette::ToolTipText, QPalette::ToolTipBase}, {QPalette::Link, QPalette::Base},
    };
    // The message names each pair by the roles' enum numbers.
    for (const auto& [text, fill] : pairs)
        read(QStringLiteral("palette %1 on %2").arg(int(text)).arg(int(fill)), palette.color(text),
             palette.color(fill));
    return out;
}

// 4.5 is the WCAG AA minimum for normal text. Both modes must have at least one reading, so an
// empty table cannot pass.
TEST(Theme, EveryTextReadsAgainstWhatItIsDrawnOnInBothSchemes) {
    for (Mode mode : {Mode::light, Mode::dark}) {
        const auto all = readings(theme::scheme(mode));
        ASSERT_FALSE(all.empty());
        for (const Reading& reading : all)
            EXPECT_GE(reading.ratio, 4.5)
                << (mode == Mode::light ? "light: " : "dark: ") << reading.what.toStdString();
    }
}

TEST(Theme, BothSchemesKeepTheSeedsHue) {
    // The primary colour must stay within 3 degrees of the seed's LCh hue, and the disabled colour
    // keeps alpha 0.38, in both modes.
    const double seedHue = theme::toLch(QColor::fromRgb(theme::kSeed)).hue;
    for (Mode mode : {Mode::light, Mode::dark}) {
        const theme::Scheme s = theme::scheme(mode);
        EXPECT_LT(hueDistance(theme::toLch(s.primary).hue, seedHue), 3.0);
        EXPECT_NEAR(s.disabled.alphaF(), 0.38, 0.005);
    }
    // The light surface is near white and the dark surface is near black.
    EXPECT_GT(theme::scheme(Mode::light).surface.lightnessF(), 0.9);
    EXPECT_LT(theme::scheme(Mode::dark).surface.lightnessF(), 0.1);
}

TEST(Theme, TonesStayInsideSrgbAndFollowTheirLightness) {
    for (double hue : {0.0, 75.0, 140.0, 285.0})
        for (double lightness : {0.0, 10.0, 50.0, 90.0, 100.0}) {
            const QColor c = theme::tone(hue, 120, lightness); // far more chroma than sRGB holds
            // The test requires lightness to stay within 1 even when the chroma cannot be reached,
            // so fitting into sRGB must give up chroma rather than lightness.
            EXPECT_NEAR(theme::toLch(c).lightness, lightness, 1.0) << hue << " " << lightness;
        }
}

TEST(Theme, BlendGoesFromOneSchemeToTheOther) {
    const auto light = theme::scheme(Mode::light), dark = theme::scheme(Mode::dark);
    // t = 0 and t = 1 give each scheme exactly, and t = 0.5 lies strictly between them in
    // lightness.
    EXPECT_EQ(theme::blend(light, dark, 0).surface, light.surface);
    EXPECT_EQ(theme::blend(light, dark, 1).surface, dark.surface);
    const QColor middle = theme::blend(light, dark, 0.5).surface;
    EXPECT_LT(middle.lightnessF(), light.surface.lightnessF());
    EXPECT_GT(middle.lightnessF(), dark.surface.lightnessF());
}

TEST(Theme, TheStyleSheetNamesOnlyColoursOfTheScheme) {
    const QString sheet = theme::styleSheet(theme::scheme(Mode::dark));
    // No '@' character may remain in the generated sheet, and its colours are written as
    // rgba(...).
    EXPECT_FALSE(sheet.contains(u'@')) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("rgba(")));
}

TEST(Theme, ApplyingSetsThePaletteAndRemembersTheScheme) {
    auto& app = *qApp;
    // apply changes the application-wide palette and what current() reports. The test ends with
    // light applied, so later tests in the process see the light palette.
    theme::apply(app, Mode::dark);
    EXPECT_EQ(theme::current().mode, Mode::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), theme::scheme(Mode::dark).surface);
    theme::apply(app, Mode::light);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), theme::scheme(Mode::light).surface);
}

#ifndef Q_OS_WIN
// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    // Saves the old value and whether the variable was set at all, so that unset and set-but-empty
    // are told apart when restoring.
    ScopedEnv(const char* name, const QByteArray& value)
        : _name(name), _old(qgetenv(name)), _had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    // A variable that was absent before is removed again rather than left empty.
    ~ScopedEnv() {
        if (_had)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }

private:
    const char* _name;
    QByteArray _old;
    bool _had;
};

// GTK_THEME decides first: a ":dark" suffix means dark, a bare theme name means light. Once it is
// empty, gtk-3.0/settings.ini under XDG_CONFIG_HOME decides. The config home points at a temporary
// folder, so the user's own settings cannot affect the result.
TEST(SystemScheme, GtkThemeVariableThenGtkSettingsDecide) {
    QTemporaryDir config;
    ScopedEnv home("XDG_CONFIG_HOME", config.path().toUtf8());
    {
        ScopedEnv gtk("GTK_THEME", "Adwaita:dark");
        EXPECT_EQ(theme::systemPrefersDark(), true);
    }
    {
        ScopedEnv gtk("GTK_THEME", "Adwaita");
        EXPECT_EQ(theme::systemPrefersDark(), false);
    }
    // Set but empty, so the settings file written next is what decides.
    ScopedEnv gtk("GTK_THEME", "");
    QDir(config.path()).mkpath(QStringLiteral("gtk-3.0"));
    QFile ini(config.filePath(QStringLiteral("gtk-3.0/settings.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Settings]\ngtk-application-prefer-dark-theme=1\n");
    ini.close();
    EXPECT_EQ(theme::systemPrefersDark(), true);
    EXPECT_EQ(theme::systemMode(), Mode::dark);
}
#endif

// Each icon is drawn in red at size 24 and ratio 2, which the test asserts gives a 48 by 48 image.
// Every painted pixel must have no green. More than 40 pixels must be painted, but fewer than half
// the box.
TEST(Icons, EveryIconPaintsInItsColourInsideItsBox) {
    for (Icon icon : {Icon::monitor, Icon::sliders, Icon::info, Icon::person, Icon::star, Icon::copy,
                      Icon::check, Icon::desktop}) {
        const QImage image = iconPixmap(icon, Qt::red, 24, 2).toImage();
        ASSERT_EQ(image.size(), QSize(48, 48));
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 0) continue;
                ++painted;
                EXPECT_EQ(c.green(), 0);
            }
        EXPECT_GT(painted, 40) << int(icon);
        EXPECT_LT(painted, 48 * 48 / 2) << int(icon);
    }
}

} // namespace
} // namespace vesk

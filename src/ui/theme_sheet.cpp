// The one style sheet of the window, filled in from a scheme. Widgets choose their look through
// properties (textStyle, mono, kind, tone, surface, banner, pill) that the views set; no view names a
// colour.
#include "ui/theme_sheet.h"

#include <QFontDatabase>
#include <QRegularExpression>

namespace vesk::theme {

using sheet::Ink;
using sheet::Surface;
using sheet::Use;

namespace {

// Formats a colour as a CSS rgba() value with 0–255 channels and the alpha as a fraction to three
// decimals, so opaque red gives "rgba(255, 0, 0, 1.000)". The fixed 'f' format keeps exponents out
// of the text.
QString css(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(colour.alphaF(), 'f', 3));
}

// The shapes and sizes of the sheet, and the colours of lines and of fills that hold no text, with @name
// placeholders; the colours of texts and of the surfaces under them follow in the tables below.
const char* const kSheet = R"(
QWidget { font-size: 14px; }
QLabel[textStyle="bodySmall"] { font-size: 12px; }
QLabel[textStyle="bodyMedium"] { font-size: 14px; }
QLabel[textStyle="titleSmall"] { font-size: 14px; font-weight: 600; }
QLabel[textStyle="titleMedium"] { font-size: 16px; font-weight: 600; }
QLabel[textStyle="titleLarge"] { font-size: 22px; }
QLabel[textStyle="headlineLarge"] { font-size: 32px; }
*[mono="true"] { font-family: "@mono"; }

QScrollArea, QScrollArea > QWidget > QWidget#scrollBody { background: transparent; border: none; }
QFrame[surface="divider"] { background: @outlineVariant; border: none; }
QWidget[surface="backdrop"] { background: @backdrop; }
QFrame[surface="card"] { border: 1px solid @outlineVariant; border-radius: 12px; }
QFrame[surface="bar"] { border: none; border-bottom: 1px solid @outlineVariant; }
QFrame[banner="error"], QFrame[banner="notice"] { border-radius: 12px; }

QLabel[pill] { border-radius: 12px; padding: 2px 12px; min-height: 20px; font-size: 12px; font-weight: 600; }
QLabel[pill="amber"] { border: 1px solid @amber60; }
QLabel[pill="green"] { border: 1px solid @green60; }
QLabel[pill="red"] { border: 1px solid @red60; }
QLabel[pill="grey"] { border: 1px solid @grey60; }
QFrame[chip="address"] { border: 1px solid @outline; border-radius: 8px; background: transparent; }
QFrame[chip="address"] QLabel { font-size: 14px; font-weight: 600; }

QPushButton { min-height: 32px; padding: 0 16px; border-radius: 16px; font-size: 14px; font-weight: 600;
              border: none; }
QPushButton[kind="outlined"] { border: 1px solid @outline; }
QPushButton[kind="text"] { padding: 0 12px; }
QPushButton[kind="outlined"]:disabled { border: 1px solid @onSurface12; }
QToolButton[kind="icon"] { border: none; border-radius: 16px; min-width: 32px; min-height: 32px;
                           background: transparent; }
QToolButton[kind="icon"]:hover { background: @onSurface8; }

QLineEdit { border: 1px solid @outline; border-radius: 4px; padding: 0 11px; min-height: 38px;
            lineedit-password-character: 8226; }
QLineEdit:focus { border: 2px solid @primary; padding: 0 10px; }
QLineEdit:disabled { border-color: @onSurface12; }
QLineEdit[invalid="true"] { border: 2px solid @error; padding: 0 10px; }
QLabel[fieldLabel="true"] { font-size: 12px; }

QProgressBar { border: none; background: @primaryContainer; border-radius: 3px; min-height: 6px;
               max-height: 6px; }
QProgressBar::chunk { background: @primary; border-radius: 3px; }

QDialog QLabel[dialogTitle="true"] { font-size: 22px; }
QToolTip { border: none; padding: 4px 8px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: @outlineVariant; border-radius: 4px; min-height: 32px;
                              margin: 2px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }

QLabel[textStyle="productName"] { font-size: 20px; font-weight: 600; }
QLabel[textStyle="productTagline"] { font-size: 13px; }
QFrame[surface="raised"] { border: none; border-top: 1px solid @outlineVariant; }
QLineEdit[textStyle="bodySmall"] { font-size: 12px; min-height: 32px; }
QComboBox { border: 1px solid @outline; border-radius: 4px; padding: 0 8px 0 11px; min-height: 32px;
            font-size: 12px; }
QComboBox::drop-down { width: 26px; border: none; }
QComboBox:focus { border: 2px solid @primary; padding: 0 7px 0 10px; }
QComboBox:disabled { border-color: @onSurface12; }
QComboBox QAbstractItemView { border: none; }
)";

// Surfaces that carry text, each written out by colourRules as a background rule. When a third
// name is given, it also gets a rule colouring the QLabels inside; only the two banners have one,
// so their labels take the banner's on-container colour.
const Surface kSurfaces[] = {
    {R"(QFrame[surface="window"])", "surface"},
    {R"(QFrame[surface="appBar"])", "surface"},
    {R"(QFrame[surface="rail"])", "surface"},
    {R"(QFrame[surface="card"])", "surfaceContainerLow"},
    {R"(QFrame[surface="bar"])", "surfaceContainerHighest"},
    {R"(QFrame[surface="raised"])", "surfaceContainer"},
    {"QDialog", "surfaceContainerHigh"},
    {R"(QFrame[banner="error"])", "errorContainer", "onErrorContainer"},
    {R"(QFrame[banner="notice"])", "secondaryContainer", "onSecondaryContainer"},
};

// In the order of the cascade: of two rules that match alike, the later one wins.
const Ink kInks[] = {
    {"QLabel", "onSurface"},
    {R"(QLabel[tone="muted"])", "onSurfaceVariant"},
    {R"(QLabel[tone="error"])", "error"},
    {"QLabel:disabled", "disabled", nullptr, Use::disabled},
    {R"(QLabel[pill="amber"])", "onAmber", "amber15"},
    {R"(QLabel[pill="green"])", "onGreen", "green15"},
    {R"(QLabel[pill="red"])", "onRed", "red15"},
    {R"(QLabel[pill="grey"])", "onGrey", "grey15"},

    {"QPushButton", "primary"},
    {R"(QPushButton[kind="filled"])", "onPrimary", "primary"},
    {R"(QPushButton[kind="filled"]:hover)", "onPrimary", "primaryHover"},
    {R"(QPushButton[kind="tonal"])", "onSecondaryContainer", "secondaryContainer"},
    {R"(QPushButton[kind="tonal"]:hover)", "onSecondaryContainer", "secondaryContainerHover"},
    {R"(QPushButton[kind="outlined"]:hover, QPushButton[kind="text"]:hover)", "primary", "primary8"},
    {R"(QPushButton:disabled, QPushButton[kind="filled"]:disabled, QPushButton[kind="tonal"]:disabled)",
     "disabled", "onSurface12", Use::disabled},
    {R"(QPushButton[kind="outlined"]:disabled, QPushButton[kind="text"]:disabled)", "disabled", nullptr,
     Use::disabled},

    {"QLineEdit", "onSurface"},
    {"QLineEdit", "onPrimary", "primary", Use::selection},
    {"QLineEdit:disabled", "disabled", nullptr, Use::disabled},
    {R"(QLabel[fieldLabel="true"])", "onSurfaceVariant"},
    {R"(QLabel[fieldLabel="true"]:disabled)", "disabled", nullptr, Use::disabled},
    {"QToolTip", "inverseOnSurface", "inverseSurface"},
    {"QComboBox", "onSurface"},
    {"QComboBox:disabled", "disabled", nullptr, Use::disabled},
    {"QComboBox QAbstractItemView", "onSurface", "surfaceContainer"},
    {"QComboBox QAbstractItemView", "onSecondaryContainer", "secondaryContainer", Use::selection},
};

// Writes the colour rules from the two tables, surfaces first and inks after, one line each, still
// holding @name placeholders for styleSheet to fill. Because they are appended after kSheet, a
// colour rule wins over a sheet rule of equal weight on the same widget.
QString colourRules() {
    QString rules;
    for (const Surface& surface : kSurfaces) {
        // Example: the error banner yields "QFrame[banner="error"] { background: @errorContainer;
        // }" and, from its third name, "QFrame[banner="error"] QLabel { color: @onErrorContainer;
        // }".
        rules += QStringLiteral("%1 { background: @%2; }\n")
                     .arg(QLatin1String(surface.selector), QLatin1String(surface.fill));
        if (surface.labels)
            rules += QStringLiteral("%1 QLabel { color: @%2; }\n")
                         .arg(QLatin1String(surface.selector), QLatin1String(surface.labels));
    }
    // Each ink sets both a text colour and a background, so an ink without a fill writes
    // "background: transparent" and the surface beneath shows through; the table's order is kept,
    // so among equal selectors the later ink wins.
    for (const Ink& ink : kInks) {
        const QString fill = ink.fill ? u'@' + QLatin1String(ink.fill) : QStringLiteral("transparent");
        const QString text = u'@' + QLatin1String(ink.text);
        // Selection inks reuse the two columns for the selected text and its highlight, so the
        // QLineEdit entry becomes "QLineEdit { selection-color: @onPrimary;
        // selection-background-color: @primary; }". Use::disabled takes the else branch and is
        // written exactly like Use::text.
        if (ink.use == Use::selection)
            rules += QStringLiteral("%1 { selection-color: %2; selection-background-color: %3; }\n")
                         .arg(QLatin1String(ink.selector), text, fill);
        else
            rules += QStringLiteral("%1 { color: %2; background: %3; }\n")
                         .arg(QLatin1String(ink.selector), text, fill);
    }
    return rules;
}

// Blends layer over base at the given opacity, channel by channel in float RGB: a base channel of
// 0.2 under a layer of 1.0 at 0.08 gives 0.2 + 0.8 × 0.08 = 0.264. The alpha of both inputs is
// ignored, and the result is opaque.
QColor over(const QColor& base, const QColor& layer, double alpha) {
    auto mixOne = [alpha](float b, float l) { return float(b + (l - b) * alpha); };
    return QColor::fromRgbF(mixOne(base.redF(), layer.redF()), mixOne(base.greenF(), layer.greenF()),
                            mixOne(base.blueF(), layer.blueF()));
}

} // namespace

namespace sheet {

// Maps the sheet's colour names to the scheme's colours, either taken as they are or derived from
// them. The two *Hover names blend the matching on-colour 8% over the fill; the names ending in a
// number keep the colour and scale its alpha. Names may hold only letters and digits, because
// styleSheet finds placeholders with that pattern.
QHash<QString, QColor> colours(const Scheme& s) {
    // Scales the colour's existing alpha instead of replacing it: an opaque amber at 0.15 gets
    // alpha 0.15, and a half-transparent one gets 0.075.
    auto at = [](QColor colour, double alpha) {
        colour.setAlphaF(float(colour.alphaF() * alpha));
        return colour;
    };
    return {
        {QStringLiteral("primary"), s.primary},
        {QStringLiteral("onPrimary"), s.onPrimary},
        {QStringLiteral("primaryHover"), over(s.primary, s.onPrimary, 0.08)},
        {QStringLiteral("primary8"), at(s.primary, 0.08)},
        {QStringLiteral("primaryContainer"), s.primaryContainer},
        {QStringLiteral("secondaryContainer"), s.secondaryContainer},
        {QStringLiteral("onSecondaryContainer"), s.onSecondaryContainer},
        {QStringLiteral("secondaryContainerHover"), over(s.secondaryContainer, s.onSecondaryContainer, 0.08)},
        {QStringLiteral("error"), s.error},
        {QStringLiteral("errorContainer"), s.errorContainer},
        {QStringLiteral("onErrorContainer"), s.onErrorContainer},
        {QStringLiteral("surface"), s.surface},
        {QStringLiteral("surfaceContainerLow"), s.surfaceContainerLow},
        {QStringLiteral("surfaceContainer"), s.surfaceContainer},
        {QStringLiteral("surfaceContainerHigh"), s.surfaceContainerHigh},
        {QStringLiteral("surfaceContainerHighest"), s.surfaceContainerHighest},
        {QStringLiteral("onSurface"), s.onSurface},
        {QStringLiteral("onSurface8"), at(s.onSurface, 0.08)},
        {QStringLiteral("onSurface12"), at(s.onSurface, 0.12)},
        {QStringLiteral("onSurfaceVariant"), s.onSurfaceVariant},
        {QStringLiteral("outline"), s.outline},
        {QStringLiteral("outlineVariant"), s.outlineVariant},
        {QStringLiteral("inverseSurface"), s.inverseSurface},
        {QStringLiteral("inverseOnSurface"), s.inverseOnSurface},
        {QStringLiteral("disabled"), s.disabled},
        {QStringLiteral("backdrop"), s.backdrop},
        {QStringLiteral("amber"), s.amber},
        {QStringLiteral("onAmber"), s.onAmber},
        {QStringLiteral("amber15"), at(s.amber, 0.15)},
        {QStringLiteral("amber60"), at(s.amber, 0.60)},
        {QStringLiteral("green"), s.green},
        {QStringLiteral("onGreen"), s.onGreen},
        {QStringLiteral("green15"), at(s.green, 0.15)},
        {QStringLiteral("green60"), at(s.green, 0.60)},
        {QStringLiteral("red"), s.red},
        {QStringLiteral("onRed"), s.onRed},
        {QStringLiteral("red15"), at(s.red, 0.15)},
        {QStringLiteral("red60"), at(s.red, 0.60)},
        {QStringLiteral("grey"), s.grey},
        {QStringLiteral("onGrey"), s.onGrey},
        {QStringLiteral("grey15"), at(s.grey, 0.15)},
        {QStringLiteral("grey60"), at(s.grey, 0.60)},
    };
}

// Views over the static tables, which live for the whole program, so the returned spans stay
// valid.
std::span<const Surface> surfaces() {
    return kSurfaces;
}

std::span<const Ink> inks() {
    return kInks;
}

} // namespace sheet

// Builds the finished sheet for a scheme: it joins kSheet with the generated colour rules, then
// copies the text piece by piece, putting a value in place of each @name.
QString styleSheet(const Scheme& s) {
    const QHash<QString, QColor> colours = sheet::colours(s);
    // The system's fixed-width family goes in place of @mono, the one placeholder in the sheet
    // that is not a colour.
    const QString mono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    const QString sheet = QString::fromLatin1(kSheet) + colourRules();
    // Static, so the pattern is compiled once for all calls. It takes the longest run of letters
    // and digits, so "@primary8" is looked up as primary8 rather than primary followed by 8, and
    // "@onSurface12;" stops before the semicolon.
    static const QRegularExpression placeholder(QStringLiteral("@([A-Za-z0-9]+)"));
    QString filled;
    // Marks the end of the previous match; the text between it and the next match is copied
    // unchanged.
    qsizetype at = 0;
    for (const auto& match : placeholder.globalMatch(sheet)) {
        filled += QStringView(sheet).mid(at, match.capturedStart() - at);
        // A name without a colour stays as written, for the theme's tests to find.
        const QString name = match.captured(1);
        const auto colour = colours.constFind(name);
        // mono is checked before the hash because it is not a colour; a known colour becomes
        // rgba() text such as "rgba(255, 0, 0, 1.000)".
        filled += name == u"mono" ? mono : colour != colours.cend() ? css(*colour) : match.captured(0);
        at = match.capturedEnd();
    }
    // Copies the tail after the last placeholder; when there are no placeholders, this copies the
    // whole sheet.
    filled += QStringView(sheet).mid(at);
    return filled;
}

} // namespace vesk::theme

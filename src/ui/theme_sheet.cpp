// The one style sheet of the window, filled in from a scheme. Widgets choose their look through
// properties (textStyle, mono, kind, tone, surface, banner, pill) that the views set; no view names a
// colour.
#include "ui/theme.h"

#include <QFontDatabase>
#include <QHash>
#include <QRegularExpression>

namespace vesk::theme {

namespace {

QString css(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(colour.alphaF(), 'f', 3));
}

QString css(QColor colour, double alpha) {
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return css(colour);
}

// The sheet with @role placeholders; each is replaced by the scheme's colour.
const char* const kSheet = R"(
QWidget { font-size: 14px; }
QLabel { color: @onSurface; background: transparent; }
QLabel[textStyle="bodySmall"] { font-size: 12px; }
QLabel[textStyle="bodyMedium"] { font-size: 14px; }
QLabel[textStyle="titleSmall"] { font-size: 14px; font-weight: 600; }
QLabel[textStyle="titleMedium"] { font-size: 16px; font-weight: 600; }
QLabel[textStyle="titleLarge"] { font-size: 22px; }
QLabel[textStyle="headlineLarge"] { font-size: 32px; }
QLabel[tone="muted"] { color: @onSurfaceVariant; }
QLabel[tone="error"] { color: @error; }
QLabel:disabled { color: @disabled; }
*[mono="true"] { font-family: "@mono"; }

QScrollArea, QScrollArea > QWidget > QWidget#scrollBody { background: transparent; border: none; }
QFrame[surface="window"] { background: @surface; }
QFrame[surface="appBar"] { background: @surface; }
QFrame[surface="rail"] { background: @surface; }
QFrame[surface="divider"] { background: @outlineVariant; border: none; }
QFrame[surface="card"] { background: @surfaceContainerLow; border: 1px solid @outlineVariant;
                         border-radius: 12px; }
QFrame[surface="bar"] { background: @surfaceContainerHighest; border: none;
                        border-bottom: 1px solid @outlineVariant; }
QFrame[banner="error"] { background: @errorContainer; border-radius: 12px; }
QFrame[banner="error"] QLabel { color: @onErrorContainer; }
QFrame[banner="notice"] { background: @secondaryContainer; border-radius: 12px; }
QFrame[banner="notice"] QLabel { color: @onSecondaryContainer; }

QLabel[pill] { border-radius: 12px; padding: 2px 12px; min-height: 20px; font-size: 12px; font-weight: 600; }
QLabel[pill="amber"] { color: @amber; background: @amber15; border: 1px solid @amber60; }
QLabel[pill="green"] { color: @green; background: @green15; border: 1px solid @green60; }
QLabel[pill="red"] { color: @red; background: @red15; border: 1px solid @red60; }
QLabel[pill="grey"] { color: @grey; background: @grey15; border: 1px solid @grey60; }
QFrame[chip="address"] { border: 1px solid @outline; border-radius: 8px; background: transparent; }
QFrame[chip="address"] QLabel { font-size: 14px; font-weight: 600; }

QPushButton { min-height: 32px; padding: 0 16px; border-radius: 16px; font-size: 14px; font-weight: 600;
              background: transparent; color: @primary; border: none; }
QPushButton[kind="filled"] { background: @primary; color: @onPrimary; }
QPushButton[kind="filled"]:hover { background: @primaryHover; }
QPushButton[kind="tonal"] { background: @secondaryContainer; color: @onSecondaryContainer; }
QPushButton[kind="tonal"]:hover { background: @secondaryContainerHover; }
QPushButton[kind="outlined"] { border: 1px solid @outline; }
QPushButton[kind="outlined"]:hover, QPushButton[kind="text"]:hover { background: @primary8; }
QPushButton[kind="text"] { padding: 0 12px; }
QPushButton:disabled, QPushButton[kind="filled"]:disabled, QPushButton[kind="tonal"]:disabled {
    background: @onSurface12; color: @disabled; }
QPushButton[kind="outlined"]:disabled { background: transparent; border: 1px solid @onSurface12; }
QPushButton[kind="text"]:disabled { background: transparent; }
QToolButton[kind="icon"] { border: none; border-radius: 16px; min-width: 32px; min-height: 32px;
                           background: transparent; }
QToolButton[kind="icon"]:hover { background: @onSurface8; }

QLineEdit { border: 1px solid @outline; border-radius: 4px; padding: 0 11px; min-height: 38px;
            background: transparent; color: @onSurface; selection-background-color: @primary;
            selection-color: @onPrimary; lineedit-password-character: 8226; }
QLineEdit:focus { border: 2px solid @primary; padding: 0 10px; }
QLineEdit:disabled { border-color: @onSurface12; color: @disabled; }
QLineEdit[invalid="true"] { border: 2px solid @error; padding: 0 10px; }
QLabel[fieldLabel="true"] { font-size: 12px; color: @onSurfaceVariant; }
QLabel[fieldLabel="true"]:disabled { color: @disabled; }

QProgressBar { border: none; background: @primaryContainer; border-radius: 3px; min-height: 6px;
               max-height: 6px; }
QProgressBar::chunk { background: @primary; border-radius: 3px; }

QDialog { background: @surfaceContainerHigh; }
QDialog QLabel[dialogTitle="true"] { font-size: 22px; }
QToolTip { color: @inverseOnSurface; background: @inverseSurface; border: none; padding: 4px 8px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: @outlineVariant; border-radius: 4px; min-height: 32px;
                              margin: 2px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }

QLabel[textStyle="productName"] { font-size: 20px; font-weight: 600; }
QLabel[textStyle="productTagline"] { font-size: 13px; }
QFrame[surface="raised"] { background: @surfaceContainer; border: none; border-top: 1px solid @outlineVariant; }
QLineEdit[textStyle="bodySmall"] { font-size: 12px; min-height: 32px; }
QComboBox { border: 1px solid @outline; border-radius: 4px; padding: 0 8px 0 11px; min-height: 32px;
            font-size: 12px; color: @onSurface; background: transparent; }
QComboBox::drop-down { width: 26px; border: none; }
QComboBox:focus { border: 2px solid @primary; padding: 0 7px 0 10px; }
QComboBox:disabled { border-color: @onSurface12; color: @disabled; }
QComboBox QAbstractItemView { background: @surfaceContainer; color: @onSurface; border: none;
                              selection-background-color: @secondaryContainer;
                              selection-color: @onSecondaryContainer; }
)";

QColor over(const QColor& base, const QColor& layer, double alpha) {
    auto mixOne = [alpha](float b, float l) { return float(b + (l - b) * alpha); };
    return QColor::fromRgbF(mixOne(base.redF(), layer.redF()), mixOne(base.greenF(), layer.greenF()),
                            mixOne(base.blueF(), layer.blueF()));
}

} // namespace

QString styleSheet(const Scheme& s) {
    const QHash<QString, QString> values = {
        {QStringLiteral("primaryHover"), css(over(s.primary, s.onPrimary, 0.08))},
        {QStringLiteral("secondaryContainerHover"),
         css(over(s.secondaryContainer, s.onSecondaryContainer, 0.08))},
        {QStringLiteral("primaryContainer"), css(s.primaryContainer)},
        {QStringLiteral("secondaryContainer"), css(s.secondaryContainer)},
        {QStringLiteral("onSecondaryContainer"), css(s.onSecondaryContainer)},
        {QStringLiteral("errorContainer"), css(s.errorContainer)},
        {QStringLiteral("onErrorContainer"), css(s.onErrorContainer)},
        {QStringLiteral("surfaceContainerLow"), css(s.surfaceContainerLow)},
        {QStringLiteral("surfaceContainerHighest"), css(s.surfaceContainerHighest)},
        {QStringLiteral("surfaceContainerHigh"), css(s.surfaceContainerHigh)},
        {QStringLiteral("surfaceContainer"), css(s.surfaceContainer)},
        {QStringLiteral("onSurfaceVariant"), css(s.onSurfaceVariant)},
        {QStringLiteral("onSurface12"), css(s.onSurface, 0.12)},
        {QStringLiteral("onSurface8"), css(s.onSurface, 0.08)},
        {QStringLiteral("onSurface"), css(s.onSurface)},
        {QStringLiteral("inverseOnSurface"), css(s.inverseOnSurface)},
        {QStringLiteral("inverseSurface"), css(s.inverseSurface)},
        {QStringLiteral("outlineVariant"), css(s.outlineVariant)},
        {QStringLiteral("outline"), css(s.outline)},
        {QStringLiteral("surface"), css(s.surface)},
        {QStringLiteral("onPrimary"), css(s.onPrimary)},
        {QStringLiteral("primary8"), css(s.primary, 0.08)},
        {QStringLiteral("primary"), css(s.primary)},
        {QStringLiteral("disabled"), css(s.disabled)},
        {QStringLiteral("error"), css(s.error)},
        {QStringLiteral("amber15"), css(s.amber, 0.15)},
        {QStringLiteral("amber60"), css(s.amber, 0.60)},
        {QStringLiteral("amber"), css(s.amber)},
        {QStringLiteral("green15"), css(s.green, 0.15)},
        {QStringLiteral("green60"), css(s.green, 0.60)},
        {QStringLiteral("green"), css(s.green)},
        {QStringLiteral("red15"), css(s.red, 0.15)},
        {QStringLiteral("red60"), css(s.red, 0.60)},
        {QStringLiteral("red"), css(s.red)},
        {QStringLiteral("grey15"), css(s.grey, 0.15)},
        {QStringLiteral("grey60"), css(s.grey, 0.60)},
        {QStringLiteral("grey"), css(s.grey)},
        {QStringLiteral("mono"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()},
    };
    const QString sheet = QString::fromLatin1(kSheet);
    static const QRegularExpression placeholder(QStringLiteral("@([A-Za-z0-9]+)"));
    QString filled;
    qsizetype at = 0;
    for (const auto& match : placeholder.globalMatch(sheet)) {
        filled += QStringView(sheet).mid(at, match.capturedStart() - at);
        filled += values.value(match.captured(1));
        at = match.capturedEnd();
    }
    filled += QStringView(sheet).mid(at);
    return filled;
}

} // namespace vesk::theme

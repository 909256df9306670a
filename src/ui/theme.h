// The look of the whole window, written once: a light and a dark colour scheme derived from one seed
// colour, turned into the application's palette and one style sheet. Views never pick colours: they give
// their widgets a text style, a button kind or a tone, and the style sheet colours them; the few widgets
// that paint themselves read the colours of current().
//
// Used on the application's event loop only.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QAbstractButton;
class QApplication;
class QWidget;

namespace vesk::theme {

inline constexpr QRgb kSeed = 0xFF2F6BD8;

enum class Mode { light, dark };

// The colour roles the views use, Material-style: tones of the seed's hue and of a few fixed hues.
struct Scheme {
    Mode mode = Mode::light;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant, inverseSurface, inverseOnSurface;
    // Content of a disabled control: onSurface at 38 %.
    QColor disabled;
    // Behind a picture that leaves part of its space free: a quiet neutral that sets it apart.
    QColor backdrop;
    // The link pill's colours (its fill and border), and the text on each.
    QColor amber, green, red, grey;
    QColor onAmber, onGreen, onRed, onGrey;
};

// The scheme of `mode` derived from `seed`.
Scheme scheme(Mode mode, QRgb seed = kSeed);
// The scheme a fraction t of the way from a to b (0 gives a, 1 gives b), for the animated switch.
Scheme blend(const Scheme& a, const Scheme& b, double t);

QPalette palette(const Scheme& scheme);
QString styleSheet(const Scheme& scheme);

// The operating system's light or dark preference as well as it can be read; light when it cannot.
Mode systemMode();

// Applies the scheme of `mode` to the application now (Fusion style, palette, style sheet).
void apply(QApplication& app, Mode mode);
// Applies the system's preference, and follows it from then on: a change of scheme is blended over
// 200 ms.
void follow(QApplication& app);
// The scheme applied last (the light one before anything was applied).
const Scheme& current();

// Text styles of the type scale, in logical pixels: body small 12, body medium 14, title small 14
// semibold, title medium 16 semibold, title large 22, headline large 32.
enum class TextStyle { bodySmall, bodyMedium, titleSmall, titleMedium, titleLarge, headlineLarge };
void setTextStyle(QWidget* widget, TextStyle style);
// Writes in the fixed-width font.
void setMono(QWidget* widget);

// Button kinds: filled (primary), tonal (secondary container), outlined, text and icon buttons.
enum class ButtonKind { filled, tonal, outlined, text, icon };
void setKind(QAbstractButton* button, ButtonKind kind);

// Colours a text in a role of the scheme: "error", "muted" (on-surface variant).
void setTone(QWidget* widget, const char* tone);

// Re-applies the style sheet to a widget whose styling property changed after it was shown.
void repolish(QWidget* widget);

} // namespace vesk::theme

/*
 * Builds light and dark colour schemes from one seed colour as tones of a hue and chroma, turns a
 * scheme into a QPalette and the style sheet, and keeps the scheme applied last in a
 * function-local static that current() returns. follow() sets the Fusion style and creates a
 * single Follower parented to the application. The Follower applies the system's mode at once,
 * gathers ThemeChange events and platform notices into one queued recheck, and, when the mode
 * really changed, animates blend() from the scheme on screen to the new one, re-applying palette
 * and style sheet on every step. apply() sets one mode without following the system. The small
 * setters only write dynamic properties for the style sheet to match, and repolish makes a later
 * change to them take effect.
 */
#include "ui/theme.h"

#include "ui/system_scheme.h"
#include "ui/theme_tones.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <algorithm>

namespace vesk::theme {

namespace {

// Chroma (CIE L*C*h) of the palettes beside the seed's own.
constexpr double kSecondaryChroma = 14;
constexpr double kNeutralChroma = 3;
constexpr double kNeutralVariantChroma = 6;
// Fixed hues, in degrees, not taken from the seed; red uses the same hue and chroma as the error
// roles.
constexpr double kErrorHue = 32, kErrorChroma = 75;
constexpr double kAmberHue = 75, kGreenHue = 140, kSignalChroma = 70;

// Works on the copy taken by value; the caller's colour is left unchanged.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

QColor mix(const QColor& a, const QColor& b, double t) {
    auto lerp = [t](float x, float y) { return float(x + (y - x) * t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()),
                            lerp(a.blueF(), b.blueF()), lerp(a.alphaF(), b.alphaF()));
}

// Initialised on first use to the light scheme of the default seed, so current() has a value
// before anything is applied; every applyScheme overwrites it.
Scheme& applied() {
    static Scheme scheme = theme::scheme(Mode::light);
    return scheme;
}

// Stored before palette and style sheet are set, so current() already gives the new scheme to
// anything that reads it while they take effect.
void applyScheme(QApplication& app, const Scheme& scheme) {
    applied() = scheme;
    app.setPalette(palette(scheme));
    app.setStyleSheet(styleSheet(scheme));
}

// Watches for the system's theme changes and blends the window into the new scheme.
class Follower : public QObject {
public:
    // Parented to the application, so it lives as long as it does. The system's mode is applied at
    // once, without a blend; each animation step re-applies a blend from _from to the target
    // mode's scheme, and the filter on the application sees events for all its objects.
    explicit Follower(QApplication& app) : QObject(&app), _app(app), _mode(systemMode()) {
        applyScheme(app, scheme(_mode));
        _blend.setDuration(200);
        _blend.setStartValue(0.0);
        _blend.setEndValue(1.0);
        connect(&_blend, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            applyScheme(_app, blend(_from, scheme(_mode), value.toDouble()));
        });
        app.installEventFilter(this);
        watchSchemeNotices(*this, [this]() { _queueRecheck(); });
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ThemeChange) _queueRecheck();
        // Returning false lets every event go on to its receiver.
        return false;
    }

private:
    // Every window hears of a theme change; one look at the system after the last of them is enough.
    void _queueRecheck() {
        if (_recheckQueued) return;
        _recheckQueued = true;
        QTimer::singleShot(0, this, [this]() {
            _recheckQueued = false;
            _recheck();
        });
    }

    // Nothing happens when the mode is unchanged. _from is the scheme on screen, which may be half
    // a blend if the system switches again mid-animation, so the new fade starts where the old one
    // stands; stop() then start() restarts it from 0.
    void _recheck() {
        const Mode now = systemMode();
        if (now == _mode) return;
        _from = applied();
        _mode = now;
        _blend.stop();
        _blend.start();
    }

    QApplication& _app;
    Mode _mode;
    Scheme _from;
    QVariantAnimation _blend;
    bool _recheckQueued = false;
};

} // namespace

// Each role is a pair of tones, the first used in the light scheme and the second in the dark;
// primary uses the seed's own chroma, the others a fixed chroma, and grey a chroma of 0.
Scheme scheme(Mode mode, QRgb seed) {
    const Lch s = toLch(QColor::fromRgb(seed));
    const bool light = mode == Mode::light;
    // Material's tone pairs: the light scheme's tone, then the dark scheme's.
    auto pick = [light](double lightTone, double darkTone) { return light ? lightTone : darkTone; };
    auto primary = [&](double l, double d) { return tone(s.hue, s.chroma, pick(l, d)); };
    auto secondary = [&](double l, double d) { return tone(s.hue, kSecondaryChroma, pick(l, d)); };
    auto error = [&](double l, double d) { return tone(kErrorHue, kErrorChroma, pick(l, d)); };
    auto neutral = [&](double l, double d) { return tone(s.hue, kNeutralChroma, pick(l, d)); };
    auto variant = [&](double l, double d) { return tone(s.hue, kNeutralVariantChroma, pick(l, d)); };

    Scheme r;
    r.mode = mode;
    // One tone under Material's 40, so that a text button's hover layer on the strongest container still
    // leaves its label at 4.5:1.
    r.primary = primary(39, 80);
    r.onPrimary = primary(100, 20);
    r.primaryContainer = primary(90, 30);
    r.onPrimaryContainer = primary(10, 90);
    r.secondary = secondary(40, 80);
    r.onSecondary = secondary(100, 20);
    r.secondaryContainer = secondary(90, 30);
    r.onSecondaryContainer = secondary(10, 90);
    r.error = error(40, 80);
    r.onError = error(100, 20);
    r.errorContainer = error(90, 30);
    r.onErrorContainer = error(10, 90);
    r.surface = neutral(98, 6);
    r.onSurface = neutral(10, 90);
    r.onSurfaceVariant = variant(30, 80);
    r.surfaceContainerLow = neutral(96, 10);
    r.surfaceContainer = neutral(94, 12);
    r.surfaceContainerHigh = neutral(92, 17);
    r.surfaceContainerHighest = neutral(90, 22);
    r.outline = variant(50, 60);
    r.outlineVariant = variant(80, 30);
    r.inverseSurface = neutral(20, 90);
    r.inverseOnSurface = neutral(95, 20);
    r.disabled = withAlpha(r.onSurface, 0.38);
    r.backdrop = neutral(84, 2);
    // The link pill: its colour tints its fill and border, and its text is a deeper tone of the same hue
    // in the light scheme, a paler one in the dark, that reads on the tint over every surface.
    r.amber = tone(kAmberHue, kSignalChroma, pick(62, 78));
    r.green = tone(kGreenHue, kSignalChroma, pick(45, 72));
    r.red = tone(kErrorHue, kErrorChroma, pick(45, 70));
    r.grey = tone(s.hue, 0, pick(50, 65));
    r.onAmber = tone(kAmberHue, kSignalChroma, pick(35, 85));
    r.onGreen = tone(kGreenHue, kSignalChroma, pick(35, 85));
    r.onRed = tone(kErrorHue, kErrorChroma, pick(35, 85));
    r.onGrey = tone(s.hue, 0, pick(35, 85));
    return r;
}

// t is clamped to [0, 1]; members not in the list, such as mode, come whole from a below 0.5 and
// from b from there on. Every QColor member of Scheme is listed below; a role left out of the list
// would switch abruptly at 0.5 instead of fading.
Scheme blend(const Scheme& a, const Scheme& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    Scheme r = t < 0.5 ? a : b;
    QColor Scheme::*roles[] = {
        &Scheme::primary,
        &Scheme::onPrimary,
        &Scheme::primaryContainer,
        &Scheme::onPrimaryContainer,
        &Scheme::secondary,
        &Scheme::onSecondary,
        &Scheme::secondaryContainer,
        &Scheme::onSecondaryContainer,
        &Scheme::error,
        &Scheme::onError,
        &Scheme::errorContainer,
        &Scheme::onErrorContainer,
        &Scheme::surface,
        &Scheme::onSurface,
        &Scheme::onSurfaceVariant,
        &Scheme::surfaceContainerLow,
        &Scheme::surfaceContainer,
        &Scheme::surfaceContainerHigh,
        &Scheme::surfaceContainerHighest,
        &Scheme::outline,
        &Scheme::outlineVariant,
        &Scheme::inverseSurface,
        &Scheme::inverseOnSurface,
        &Scheme::disabled,
        &Scheme::backdrop,
        &Scheme::amber,
        &Scheme::green,
        &Scheme::red,
        &Scheme::grey,
        &Scheme::onAmber,
        &Scheme::onGreen,
        &Scheme::onRed,
        &Scheme::onGrey,
    };
    for (auto role : roles)
        r.*role = mix(a.*role, b.*role, t);
    return r;
}

QPalette palette(const Scheme& s) {
    QPalette p;
    // Active and Inactive get the same colour, so a window without focus looks like one with it;
    // only Disabled differs.
    auto set = [&p](QPalette::ColorRole role, const QColor& active, const QColor& disabled) {
        p.setColor(QPalette::Active, role, active);
        p.setColor(QPalette::Inactive, role, active);
        p.setColor(QPalette::Disabled, role, disabled);
    };
    set(QPalette::Window, s.surface, s.surface);
    set(QPalette::WindowText, s.onSurface, s.disabled);
    set(QPalette::Base, s.surface, s.surface);
    set(QPalette::AlternateBase, s.surfaceContainer, s.surfaceContainer);
    set(QPalette::Text, s.onSurface, s.disabled);
    set(QPalette::PlaceholderText, s.onSurfaceVariant, s.disabled);
    set(QPalette::Button, s.surfaceContainerLow, s.surfaceContainerLow);
    set(QPalette::ButtonText, s.primary, s.disabled);
    set(QPalette::BrightText, s.onError, s.onError);
    set(QPalette::Highlight, s.primary, s.disabled);
    set(QPalette::HighlightedText, s.onPrimary, s.surface);
    set(QPalette::Link, s.primary, s.disabled);
    set(QPalette::ToolTipBase, s.inverseSurface, s.inverseSurface);
    set(QPalette::ToolTipText, s.inverseOnSurface, s.inverseOnSurface);
    set(QPalette::Light, s.surfaceContainerLow, s.surfaceContainerLow);
    set(QPalette::Midlight, s.surfaceContainerHigh, s.surfaceContainerHigh);
    set(QPalette::Mid, s.outlineVariant, s.outlineVariant);
    set(QPalette::Dark, s.outline, s.outline);
    set(QPalette::Shadow, QColor(0, 0, 0, 80), QColor(0, 0, 0, 80));
    return p;
}

Mode systemMode() {
    // Light is used when the system's preference cannot be read.
    if (const auto dark = systemPrefersDark()) return *dark ? Mode::dark : Mode::light;
    return Mode::light;
}

void apply(QApplication& app, Mode mode) {
    // Fusion is used only when this Qt build provides it; otherwise the current style stays.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    applyScheme(app, scheme(mode));
}

void follow(QApplication& app) {
    // While the follower lives a second call returns here; the QPointer turns null once it is
    // destroyed, so a later call builds a new one.
    static QPointer<Follower> follower;
    if (follower) return;
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    follower = new Follower(app);
}

const Scheme& current() {
    return applied();
}

void setTextStyle(QWidget* widget, TextStyle style) {
    // Indexed by the enum's value, so this order must match TextStyle's order in theme.h.
    static const char* const names[] = {"bodySmall",   "bodyMedium", "titleSmall",
                                        "titleMedium", "titleLarge", "headlineLarge"};
    widget->setProperty("textStyle", QString::fromLatin1(names[int(style)]));
}

void setMono(QWidget* widget) {
    widget->setProperty("mono", true);
}

void setKind(QAbstractButton* button, ButtonKind kind) {
    // Indexed by the enum's value, in ButtonKind's order.
    static const char* const names[] = {"filled", "tonal", "outlined", "text", "icon"};
    button->setProperty("kind", QString::fromLatin1(names[int(kind)]));
}

void setTone(QWidget* widget, const char* tone) {
    widget->setProperty("tone", QString::fromLatin1(tone));
}

// Unpolishing and polishing again makes the style sheet re-evaluate the widget's property
// selectors; update() repaints it with the result.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace vesk::theme

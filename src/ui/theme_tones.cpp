/*
 * Converts between sRGB colours and CIE L*C*h through linear RGB, XYZ and L*a*b* against the D65
 * white, and builds tones of a given hue and lightness. toLch runs that chain forward. tone runs
 * it backward through linearAt and linearOf, testing each candidate with inGamut and cutting
 * chroma back by bisection until the colour fits sRGB.
 */
#include "ui/theme_tones.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace vesk::theme {

namespace {

using Vec = std::array<double, 3>;

constexpr Vec kWhite{0.95047, 1.0, 1.08883}; // D65
// The knee of the L*a*b* curve: labF takes cube roots above kDelta³ and a straight line below it,
// while labFInverse switches at kDelta, which is the value labF gives at kDelta³.
constexpr double kDelta = 6.0 / 29.0;

double toLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double fromLinear(double c) {
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

double labF(double t) {
    return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0;
}

double labFInverse(double t) {
    return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0);
}

// Linear sRGB of L*a*b*.
Vec linearOf(double lightness, double a, double b) {
    const double fy = (lightness + 16) / 116;
    const double x = kWhite[0] * labFInverse(fy + a / 500);
    const double y = kWhite[1] * labFInverse(fy);
    const double z = kWhite[2] * labFInverse(fy - b / 200);
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

// The slack lets rounding in the matrix products pass as in gamut; the channel lambda in tone
// clamps the small excess away.
bool inGamut(const Vec& rgb) {
    constexpr double kSlack = 1e-4;
    return std::all_of(rgb.begin(), rgb.end(), [](double c) { return c >= -kSlack && c <= 1 + kSlack; });
}

Vec linearAt(double hue, double chroma, double lightness) {
    const double radians = hue * std::numbers::pi / 180;
    return linearOf(lightness, chroma * std::cos(radians), chroma * std::sin(radians));
}

} // namespace

Lch toLch(QColor colour) {
    const double r = toLinear(colour.redF()), g = toLinear(colour.greenF()), b = toLinear(colour.blueF());
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kWhite[0];
    const double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) / kWhite[1];
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kWhite[2];
    const double fx = labF(x), fy = labF(y), fz = labF(z);
    const double a = 500 * (fx - fy), bb = 200 * (fy - fz);
    // atan2 gives degrees in (-180, 180], which are moved into [0, 360); a grey has a = b = 0, so
    // it gets chroma 0 and hue 0.
    double hue = std::atan2(bb, a) * 180 / std::numbers::pi;
    if (hue < 0) hue += 360;
    return {116 * fy - 16, std::hypot(a, bb), hue};
}

QColor tone(double hue, double chroma, double lightness) {
    lightness = std::clamp(lightness, 0.0, 100.0);
    Vec rgb = linearAt(hue, chroma, lightness);
    if (!inGamut(rgb)) {
        // The largest chroma that fits, by bisection.
        double low = 0, high = chroma;
        // Each step halves the interval, and low only takes values found in gamut; for chroma 100,
        // 24 steps leave a gap of about 6e-6.
        for (int i = 0; i < 24; ++i) {
            const double mid = (low + high) / 2;
            (inGamut(linearAt(hue, mid, lightness)) ? low : high) = mid;
        }
        rgb = linearAt(hue, low, lightness);
    }
    auto channel = [](double c) { return std::clamp(fromLinear(std::clamp(c, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(rgb[0])), float(channel(rgb[1])), float(channel(rgb[2])));
}

} // namespace vesk::theme

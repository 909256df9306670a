// Tones of a hue, for deriving the colour schemes: a colour is taken to CIE L*C*h (D65), and a tone is the
// colour of a given lightness L* (0 black … 100 white) on the same hue, its chroma reduced until it fits
// in sRGB.
#pragma once

#include <QColor>

namespace vesk::theme {

struct Lch {
    double lightness = 0;
    double chroma = 0;
    double hue = 0; // degrees
};

Lch toLch(QColor colour);
// The sRGB colour of lightness `tone` with the given hue and at most the given chroma.
QColor tone(double hue, double chroma, double tone);

} // namespace vesk::theme

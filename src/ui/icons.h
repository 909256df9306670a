// The window's icons, painted with QPainter from one small set of our own, on a 24-unit grid with
// 2-unit strokes. Callers pass the colour, taken from the theme's scheme.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace vesk {

enum class Icon {
    monitor, // the Status page
    sliders, // the Settings page
    info,    // the About page, an information sign in outline
    person,  // this machine's own address
    star,    // the primary display
    copy,    // copy the address
    check,   // copied
    desktop, // the watched machine
};

// Paints `icon` scaled into `box`.
void paintIcon(QPainter& painter, const QRectF& box, Icon icon, const QColor& colour);
// The icon as a square picture of `size` logical pixels at the given device pixel ratio.
QPixmap iconPixmap(Icon icon, const QColor& colour, int size, qreal devicePixelRatio = 1.0);
// The icon for a button, at the sizes a button asks for.
QIcon makeIcon(Icon icon, const QColor& colour);

} // namespace vesk

// The window's icons, painted with QPainter from one small set of our own, on a 24-unit grid with
// 2-unit strokes. Callers pass the colour, taken from the theme's scheme.
#pragma once

#include "ui/theme.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QToolButton>
#include <QWidget>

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

// A colour role of the theme's scheme, read when the icon is painted, so that icons follow a change of
// scheme.
using IconRole = QColor theme::Scheme::*;

// An icon as a widget of its own, painted in a role of the current scheme.
class IconLabel : public QWidget {
    Q_OBJECT
public:
    IconLabel(Icon icon, IconRole role, int size, QWidget* parent = nullptr);

    void set(Icon icon, IconRole role);
    Icon icon() const { return _icon; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon _icon;
    IconRole _role;
};

// An icon button (the theme's icon kind), its icon painted in a role of the current scheme.
class IconButton : public QToolButton {
    Q_OBJECT
public:
    IconButton(Icon icon, IconRole role, QWidget* parent = nullptr);

    void setGlyph(Icon icon);
    Icon glyph() const { return _icon; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _paint();

    Icon _icon;
    IconRole _role;
};

} // namespace vesk

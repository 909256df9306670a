/*
 * Draws a small set of line icons with QPainter on a 24-by-24 grid. paintIcon maps the grid onto
 * any box and sets a round-capped pen 2 units wide in the given colour. Each glyph function draws
 * in grid units with that pen and fills its solid parts with the pen's colour. iconPixmap renders
 * one size into a transparent pixmap. IconLabel and IconButton read their colour from the current
 * theme through a member pointer: the label on each paint, the button whenever its palette or
 * style changes.
 */
#include "ui/icons.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <numbers>

namespace vesk {

namespace {

void monitor(QPainter& p, bool filled) {
    p.drawRoundedRect(QRectF(2.5, 4, 19, 12.5), 1.5, 1.5);
    // The filled variant adds a solid screen inside the outline, inset 2.5 units on every side.
    if (filled) p.fillRect(QRectF(5, 6.5, 14, 7.5), p.pen().color());
    p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
    p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
}

void sliders(QPainter& p) {
    const double rows[] = {6, 12, 18};
    // Each line gets its knob at its own x, so the three sliders show different settings.
    const double knobs[] = {15, 8, 16.5};
    for (int i = 0; i < 3; ++i) {
        p.drawLine(QPointF(3, rows[i]), QPointF(21, rows[i]));
        QPainterPath knob;
        knob.addEllipse(QPointF(knobs[i], rows[i]), 2.6, 2.6);
        p.fillPath(knob, p.pen().color());
    }
}

void info(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    QPainterPath dot;
    dot.addEllipse(QPointF(12, 7.6), 1.3, 1.3);
    p.fillPath(dot, p.pen().color());
}

void person(QPainter& p) {
    QPainterPath shape;
    shape.addEllipse(QPointF(12, 8), 4, 4);
    QPainterPath body;
    body.moveTo(4, 20.5);
    body.cubicTo(4, 15.5, 8, 13.5, 12, 13.5);
    body.cubicTo(16, 13.5, 20, 15.5, 20, 20.5);
    body.closeSubpath();
    // Head and shoulders are united into one path and filled in a single call.
    p.fillPath(shape.united(body), p.pen().color());
}

void star(QPainter& p) {
    QPolygonF points;
    for (int i = 0; i < 10; ++i) {
        // Ten points alternate between outer radius 9.5 and inner radius 4, 36 degrees apart,
        // starting straight up at i = 0, around a centre at (12, 12.8).
        const double radius = i % 2 == 0 ? 9.5 : 4;
        const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        points << QPointF(12 + radius * std::cos(angle), 12.8 + radius * std::sin(angle));
    }
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    p.fillPath(path, p.pen().color());
}

void copy(QPainter& p) {
    const QRectF front(4, 7.5, 11.5, 13.5);
    const QRectF back(8.5, 3, 11.5, 13.5);
    p.drawRoundedRect(front, 1.5, 1.5);
    QPainterPath visible;
    visible.addRect(QRectF(0, 0, 24, 24));
    QPainterPath covered;
    // The back sheet is clipped away from the front sheet's rectangle grown by one unit, so its
    // outline stops short of the front outline instead of crossing it.
    covered.addRect(front.adjusted(-1, -1, 1, 1));
    // save and restore confine the clip to drawing the back sheet.
    p.save();
    p.setClipPath(visible.subtracted(covered));
    p.drawRoundedRect(back, 1.5, 1.5);
    p.restore();
}

void check(QPainter& p) {
    const QPointF points[] = {{4.5, 12.5}, {9.5, 17.5}, {19.5, 7}};
    p.drawPolyline(points, 3);
}

} // namespace

void paintIcon(QPainter& painter, const QRectF& box, Icon icon, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24, box.height() / 24);
    QPen pen(colour, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // With no brush, drawn shapes are outlines only; solid parts are filled explicitly.
    painter.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::monitor:
        monitor(painter, false);
        break;
    case Icon::desktop:
        monitor(painter, true);
        break;
    case Icon::sliders:
        sliders(painter);
        break;
    case Icon::info:
        info(painter);
        break;
    case Icon::person:
        person(painter);
        break;
    case Icon::star:
        star(painter);
        break;
    case Icon::copy:
        copy(painter);
        break;
    case Icon::check:
        check(painter);
        break;
    }
    painter.restore();
}

QPixmap iconPixmap(Icon icon, const QColor& colour, int size, qreal devicePixelRatio) {
    // The pixmap holds size times the ratio in device pixels: a 20-pixel icon at ratio 2 is 40 by
    // 40, while painting still uses 20 logical units.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, so it is cleared to transparent before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintIcon(painter, QRectF(0, 0, size, size), icon, colour);
    return pixmap;
}

IconLabel::IconLabel(Icon icon, IconRole role, int size, QWidget* parent)
    : QWidget(parent), _icon(icon), _role(role) {
    setFixedSize(size, size);
}

void IconLabel::set(Icon icon, IconRole role) {
    // Unchanged values return early without scheduling a repaint.
    if (icon == _icon && role == _role) return;
    _icon = icon;
    _role = role;
    update();
}

void IconLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // _role points to a colour member of the scheme, so the colour is read on every paint and
    // follows the current theme.
    paintIcon(painter, QRectF(rect()), _icon, theme::current().*_role);
}

IconButton::IconButton(Icon icon, IconRole role, QWidget* parent)
    : QToolButton(parent), _icon(icon), _role(role) {
    theme::setKind(this, theme::ButtonKind::icon);
    setIconSize(QSize(20, 20));
    setCursor(Qt::PointingHandCursor);
    _paint();
}

void IconButton::setGlyph(Icon icon) {
    if (icon == _icon) return;
    _icon = icon;
    _paint();
}

void IconButton::changeEvent(QEvent* event) {
    // Rebuilds the icon on a palette or style change, so its role colour is read from the theme
    // again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) _paint();
    QToolButton::changeEvent(event);
}

void IconButton::_paint() {
    setIcon(makeIcon(_icon, theme::current().*_role));
}

QIcon makeIcon(Icon icon, const QColor& colour) {
    QIcon result;
    for (int size : {16, 18, 20, 24, 32, 48})
        result.addPixmap(iconPixmap(icon, colour, size));
    return result;
}

} // namespace vesk

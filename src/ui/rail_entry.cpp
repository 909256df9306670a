/*
 * Paints a navigation rail entry in an 80 by 64 cell: a 56 by 32 pill 4 pixels from the top, a
 * 24-pixel icon centred in it, and the label beneath. The pill is filled in secondaryContainer
 * while checked, or in onSurface at 8% alpha while hovered or focused. Colours come from the
 * current scheme at each paint.
 */
#include "ui/rail_entry.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

namespace {

constexpr int kWidth = 80;
constexpr int kHeight = 64;
constexpr QSize kPill(56, 32);
constexpr int kIcon = 24;

} // namespace

RailEntry::RailEntry(const QString& label, Icon icon, QWidget* parent)
    : QAbstractButton(parent), _icon(icon) {
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover); // repaint on entering and leaving
}

QSize RailEntry::sizeHint() const {
    return QSize(kWidth, kHeight);
}

void RailEntry::paintEvent(QPaintEvent*) {
    const theme::Scheme& s = theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pill is centred across the widget's width, so at the hinted width of 80 its left edge is
    // at 12.
    const QRectF pill(QPointF((width() - kPill.width()) / 2.0, 4), kPill);
    if (isChecked() || underMouse() || hasFocus()) {
        QPainterPath shape;
        shape.addRoundedRect(pill, kPill.height() / 2.0, kPill.height() / 2.0);
        QColor fill = isChecked() ? s.secondaryContainer : s.onSurface;
        if (!isChecked()) fill.setAlphaF(0.08f);
        painter.fillPath(shape, fill);
    }
    const QRectF icon(pill.center() - QPointF(kIcon / 2.0, kIcon / 2.0), QSizeF(kIcon, kIcon));
    paintIcon(painter, icon, _icon, isChecked() ? s.onSecondaryContainer : s.onSurfaceVariant);

    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(isChecked() ? QFont::DemiBold : QFont::Medium);
    painter.setFont(font);
    painter.setPen(isChecked() ? s.onSurface : s.onSurfaceVariant);
    // The label row starts 4 pixels below the pill, at 40, and is 18 pixels tall, so it ends at 58
    // within the 64-pixel height.
    painter.drawText(QRectF(0, pill.bottom() + 4, width(), 18), Qt::AlignHCenter | Qt::AlignTop, text());
}

} // namespace vesk

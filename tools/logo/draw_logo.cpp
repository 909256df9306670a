// Draws the product's mark, assets/vadevizedev.png: two screens, one behind the other, on the seed blue,
// the front one carrying a "V". The picture is committed; run this again only to change it:
//
//   build/linux/bin/vesk-draw-logo assets/vadevizedev.png
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

constexpr int kSize = 512;

void drawScreen(QPainter& p, const QRectF& screen, const QColor& colour, double stroke) {
    QPen pen(colour, stroke);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(screen, stroke * 1.2, stroke * 1.2);
}

QImage draw() {
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, kSize, kSize);
    sky.setColorAt(0, QColor(0x4A, 0x86, 0xF0));
    sky.setColorAt(0.55, QColor(0x2F, 0x6B, 0xD8));
    sky.setColorAt(1, QColor(0x1C, 0x3F, 0x9A));
    p.fillRect(image.rect(), sky);

    // The remote screen, behind and to the upper right.
    drawScreen(p, QRectF(178, 96, 244, 168), QColor(255, 255, 255, 110), 22);

    // The local screen in front, with its stand.
    const QRectF front(90, 170, 276, 190);
    QPainterPath face;
    face.addRoundedRect(front, 26, 26);
    p.fillPath(face, QColor(0x25, 0x58, 0xC0));
    drawScreen(p, front, Qt::white, 24);
    QPen stand(Qt::white, 24);
    stand.setCapStyle(Qt::RoundCap);
    p.setPen(stand);
    p.drawLine(QPointF(228, 372), QPointF(228, 410));
    p.drawLine(QPointF(170, 420), QPointF(286, 420));

    // The "V" on the front screen.
    QPen vee(Qt::white, 30);
    vee.setCapStyle(Qt::RoundCap);
    vee.setJoinStyle(Qt::RoundJoin);
    p.setPen(vee);
    const QPointF points[] = {{176, 222}, {228, 312}, {280, 222}};
    p.drawPolyline(points, 3);
    p.end();
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    if (!draw().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

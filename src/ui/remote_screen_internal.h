// The remote screen's pieces, for its tests: the arithmetic of the scale and the pointer, and the box
// widget that draws the picture and takes the user's input.
#pragma once

#include "rfb/frame_buffer.h"
#include "ui/shrink.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace vesk {

class RemoteScreen;

namespace remote {

// The scale that fits a picture into a space: min(W / width, H / height), above 1 for a picture smaller
// than the space; 0 for an empty picture.
double fitScale(QSizeF space, QSize picture);
// The box of picture × s centred in the space.
QRect boxIn(QSize space, QSize picture, double s);
// A position in the box in frame-buffer pixels: divided by s, rounded half away from zero, kept inside
// the picture.
QPoint pointerTarget(QPointF position, double s, QSize picture);
// The protocol's button mask of the buttons held: primary 1, middle 2, secondary 4; others add nothing.
int buttonMask(Qt::MouseButtons buttons);
// The size of the picture made for a space: the box's when the picture is shown smaller than the frame
// buffer, so that it is averaged down once when made and copied when painted; else the frame buffer's own,
// enlarged when painted.
QSize pictureSize(QSize space, QSize picture);
// The frame buffer's pixels as a picture of `size` ready to paint (opaque, in the window's own pixel
// layout), averaged down when `size` is smaller than the frame buffer, written into `picture`'s memory
// when it has that size already; a null picture for an empty frame buffer.
void convertInto(const RfbFrameBuffer& frameBuffer, QSize size, Shrinker& shrinker, QImage& picture);

} // namespace remote

// The box of the remote screen: the picture stretched over it, the crosshair cursor, and every press,
// move while pressed and release, and every key it receives, handed to its screen.
class RemoteScreenBox : public QWidget {
    Q_OBJECT
public:
    explicit RemoteScreenBox(RemoteScreen& screen);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // What the box no longer hears the end of (its focus gone elsewhere, or the box hidden) is released
    // on the remote machine, which would otherwise hold and repeat it.
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Tab and Backtab go to the remote machine, not to the next widget.
    bool focusNextPrevChild(bool next) override;

private:
    RemoteScreen& _screen;
    bool _focusTaken = false;
};

} // namespace vesk

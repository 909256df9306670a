#include "ui/remote_screen.h"

#include "rfb/pixel_format.h"
#include "ui/remote_screen_internal.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace vesk {

namespace remote {

double fitScale(QSizeF space, QSize picture) {
    if (picture.isEmpty()) return 0;
    return std::min(space.width() / double(picture.width()), space.height() / double(picture.height()));
}

QRect boxIn(QSize space, QSize picture, double s) {
    const double width = picture.width() * s;
    const double height = picture.height() * s;
    return QRect(int(std::lround((space.width() - width) / 2)),
                 int(std::lround((space.height() - height) / 2)), int(std::lround(width)),
                 int(std::lround(height)));
}

QPoint pointerTarget(QPointF position, double s, QSize picture) {
    auto one = [s](double at, int size) {
        return int(std::clamp<double>(std::round(at / s), 0, std::max(size - 1, 0)));
    };
    return {one(position.x(), picture.width()), one(position.y(), picture.height())};
}

int buttonMask(Qt::MouseButtons buttons) {
    return (buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::MiddleButton ? 2 : 0) |
           (buttons & Qt::RightButton ? 4 : 0);
}

QSize pictureSize(QSize space, QSize picture) {
    const double s = fitScale(space, picture);
    if (s <= 0 || s >= 1) return picture;
    return boxIn(space, picture, s).size().expandedTo({1, 1}).boundedTo(picture);
}

void convertInto(const RfbFrameBuffer& frameBuffer, QSize size, Shrinker& shrinker, QImage& picture) {
    const int width = frameBuffer.width(), height = frameBuffer.height();
    if (width <= 0 || height <= 0 || size.isEmpty()) {
        picture = QImage();
        return;
    }
    size = size.boundedTo({width, height});
    // The alpha bytes say nothing about the remote screen (a resized buffer starts at 0): the picture is
    // opaque. RGB32 is what the window's backing store holds, so painting it is a plain copy or scale.
    if (picture.size() != size || picture.format() != QImage::Format_RGB32)
        picture = QImage(size, QImage::Format_RGB32);
    if (picture.isNull()) return; // too large to hold
    const std::uint8_t* from = frameBuffer.pixels().data();
    if (size != QSize(width, height)) {
        shrinker.rgbaInto(from, {width, height}, qsizetype(width) * 4, picture);
    } else if constexpr (std::endian::native == std::endian::little) {
        // RGB32 is 0xffRRGGBB in native order: the bytes blue, green, red, 255.
        for (int y = 0; y < height; ++y)
            detail::swapRedBlue(from + qsizetype(y) * width * 4, picture.scanLine(y), width, 0xFF);
    } else {
        const QImage pixels(from, width, height, qsizetype(width) * 4, QImage::Format_RGBX8888);
        picture = pixels.convertToFormat(QImage::Format_RGB32);
    }
}

} // namespace remote

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent), _timer(new QTimer(this)) {
    setFixedSize(sizeHint());
    _timer->setInterval(33);
    connect(_timer, &QTimer::timeout, this, [this] {
        _step = (_step + 1) % 60;
        update();
    });
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::current().primary, 4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
    // Qt's angles are sixteenths of a degree, counter-clockwise: the arc turns clockwise.
    const int start = 90 * 16 - _step * 6 * 16;
    painter.drawArc(ring, start, 270 * 16);
}

void ProgressRing::showEvent(QShowEvent*) {
    _timer->start();
}

void ProgressRing::hideEvent(QHideEvent*) {
    _timer->stop();
}

RemoteScreenBox::RemoteScreenBox(RemoteScreen& screen) : QWidget(&screen), _screen(screen) {
    setObjectName(QStringLiteral("remoteScreen.box"));
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
}

void RemoteScreenBox::paintEvent(QPaintEvent*) {
    const QImage* picture = _screen._pictureForBox();
    if (!picture) return;
    QPainter painter(this);
    if (picture->size() == size()) {
        painter.drawImage(0, 0, *picture);
        return;
    }
    // Enlarged pixel for pixel; or, until the next conversion after a resize, the picture at hand
    // stretched, smoothed when it shrinks.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, picture->width() > width());
    painter.drawImage(rect(), *picture);
}

void RemoteScreenBox::showEvent(QShowEvent*) {
    if (_focusTaken) return;
    _focusTaken = true;
    setFocus(Qt::OtherFocusReason);
}

void RemoteScreenBox::mousePressEvent(QMouseEvent* event) {
    _screen._pointer(event->position(), event->buttons());
}

// A second press in quick succession arrives as a double click; for the remote machine it is a press.
void RemoteScreenBox::mouseDoubleClickEvent(QMouseEvent* event) {
    _screen._pointer(event->position(), event->buttons());
}

void RemoteScreenBox::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::NoButton) return; // hovering is not sent
    _screen._pointer(event->position(), event->buttons());
}

void RemoteScreenBox::mouseReleaseEvent(QMouseEvent* event) {
    _screen._pointer(event->position(), event->buttons());
}

void RemoteScreenBox::keyPressEvent(QKeyEvent* event) {
    event->setAccepted(_screen._key(*event));
}

void RemoteScreenBox::keyReleaseEvent(QKeyEvent* event) {
    event->setAccepted(_screen._key(*event));
}

void RemoteScreenBox::focusOutEvent(QFocusEvent*) {
    _screen._releaseHeld();
}

void RemoteScreenBox::hideEvent(QHideEvent*) {
    _screen._releaseHeld();
}

bool RemoteScreenBox::focusNextPrevChild(bool) {
    return false;
}

RemoteScreen::RemoteScreen(RemoteInput input, std::shared_ptr<RfbFrameBuffer> frameBuffer, QWidget* parent)
    : QWidget(parent), _input(std::move(input)), _frameBuffer(std::move(frameBuffer)),
      _ring(new ProgressRing(this)), _box(new RemoteScreenBox(*this)) {
    setObjectName(QStringLiteral("remoteScreen"));
    // The bands beside a picture of another shape than the space are the scheme's backdrop.
    setProperty("surface", QStringLiteral("backdrop"));
    setAttribute(Qt::WA_StyledBackground);
    _ring->setObjectName(QStringLiteral("remoteScreen.progress"));
    _place();
}

RemoteScreen::~RemoteScreen() {
    // The box tells this screen when it loses the focus or is hidden, which the teardown of a shown screen
    // brings about: it goes first, while this screen is whole, and what was sent down is released now.
    _releaseHeld();
    delete _box;
}

QWidget* RemoteScreen::box() const {
    return _box;
}

void RemoteScreen::setFrameBuffer(std::shared_ptr<RfbFrameBuffer> frameBuffer) {
    if (frameBuffer == _frameBuffer) return;
    _frameBuffer = std::move(frameBuffer);
    _image.reset();
    _shownVersion = -1;
    _place();
}

void RemoteScreen::refresh() {
    if (_frameBuffer && _frameBuffer->version() != _shownVersion && !_decoding) _decode();
    _place();
}

void RemoteScreen::_decode() {
    _decoding = true;
    ++_decodes;
    const qint64 version = _frameBuffer->version();
    // The conversion runs on a later turn of the loop; a view removed meanwhile takes the call with it.
    QMetaObject::invokeMethod(
        this, [this, frameBuffer = _frameBuffer, version] { _delivered(frameBuffer, version); },
        Qt::QueuedConnection);
}

void RemoteScreen::_delivered(std::shared_ptr<RfbFrameBuffer> frameBuffer, qint64 version) {
    _decoding = false;
    if (frameBuffer != _frameBuffer) {
        // Started for a frame buffer that has been replaced since: the new one needs its own picture.
        refresh();
        return;
    }
    // The new picture goes where the previous one was: nothing paints in between, and the memory is warm.
    QImage picture = _image ? std::move(*_image) : QImage();
    remote::convertInto(*frameBuffer, _pictureSize(), _shrinker, picture);
    _image.reset();
    if (!picture.isNull()) _image = std::move(picture);
    _shownVersion = version;
    _place();
    _box->update();
    if (_frameBuffer->version() != version) _decode();
}

QSize RemoteScreen::_pictureSize() const {
    return remote::pictureSize(size(), QSize(_frameBuffer->width(), _frameBuffer->height()));
}

const QImage* RemoteScreen::_pictureForBox() {
    if (!_image || !_frameBuffer) return nullptr;
    // A resize makes the picture again at its new size from the same pixels, while the frame buffer
    // still holds the version the picture shows; once it has moved on, the next conversion does.
    const QSize wanted = _pictureSize();
    if (_image->size() != wanted && _frameBuffer->version() == _shownVersion) {
        remote::convertInto(*_frameBuffer, wanted, _shrinker, *_image);
        if (_image->isNull()) _image.reset();
    }
    return _image ? &*_image : nullptr;
}

void RemoteScreen::resizeEvent(QResizeEvent*) {
    _place();
}

void RemoteScreen::_place() {
    const QSize picture = _frameBuffer ? QSize(_frameBuffer->width(), _frameBuffer->height()) : QSize();
    if (!_image || picture.isEmpty()) {
        _scale = 0;
        _box->hide();
        _ring->move((width() - _ring->width()) / 2, (height() - _ring->height()) / 2);
        _ring->show();
        return;
    }
    _ring->hide();
    _scale = remote::fitScale(size(), picture);
    const QRect box = remote::boxIn(size(), picture, _scale);
    if (_box->geometry() != box) _box->setGeometry(box);
    _box->show();
}

void RemoteScreen::_pointer(const QPointF& position, Qt::MouseButtons buttons) {
    if (!_frameBuffer || _scale <= 0 || !_input.pointer) return;
    const QPoint at =
        remote::pointerTarget(position, _scale, QSize(_frameBuffer->width(), _frameBuffer->height()));
    _pointerAt = at;
    _buttonsDown = remote::buttonMask(buttons);
    _input.pointer({.x = at.x(), .y = at.y(), .buttons = _buttonsDown});
}

bool RemoteScreen::_key(const QKeyEvent& event) {
    const auto keysym = _held.keysymFor(event);
    if (!keysym) return false;
    if (event.isAutoRepeat()) return true;
    const bool down = event.type() != QEvent::KeyRelease;
    const auto sent = std::find(_keysDown.begin(), _keysDown.end(), *keysym);
    if (down) {
        if (sent == _keysDown.end()) _keysDown.push_back(*keysym);
    } else {
        // Already released when the box lost the key, or never sent down: the host holds nothing of it.
        if (sent == _keysDown.end()) return true;
        _keysDown.erase(sent);
    }
    if (_input.key) _input.key({.keysym = *keysym, .down = down});
    return true;
}

void RemoteScreen::_releaseHeld() {
    const std::vector<std::uint32_t> keys = std::exchange(_keysDown, {});
    if (_input.key) {
        for (auto keysym = keys.rbegin(); keysym != keys.rend(); ++keysym)
            _input.key({.keysym = *keysym, .down = false});
    }
    if (std::exchange(_buttonsDown, 0) != 0 && _input.pointer)
        _input.pointer({.x = _pointerAt.x(), .y = _pointerAt.y(), .buttons = 0});
}

} // namespace vesk

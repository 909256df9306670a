// The remote screen: the watched machine's frame buffer drawn as a picture, and the user's pointer and
// keys turned into protocol input for it.
//
// The frame buffer is the viewer's; this view only reads it. Its picture is made from the pixels one
// conversion at a time, on a later turn of the event loop than the refresh that asked for it, and only
// when the frame buffer's version has moved since the picture shown: updates that arrive meanwhile are
// folded into one further conversion. A picture shown smaller than the frame buffer is made at the size
// it is shown, averaged down, and copied when painted; a larger one is enlarged when painted. A resize
// converts nothing new: the picture is made again at its new size from the same version's pixels, or,
// once the frame buffer has moved on, stretched until the next conversion. Runs on the application's
// event loop.
#pragma once

#include "rfb/frame_buffer.h"
#include "rfb/rfb_wire.h"
#include "ui/key_events.h"
#include "ui/shrink.h"

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace vesk {

class RemoteScreenBox;

// Where the remote screen sends what the user does: the session list in the window, a recorder in tests.
struct RemoteInput {
    // In frame-buffer pixel coordinates.
    std::function<void(const RfbPointer&)> pointer;
    std::function<void(const RfbKey&)> key;
};

// A circular progress indicator in the theme's primary colour, turning while it is shown.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* _timer;
    int _step = 0;
};

class RemoteScreen : public QWidget {
    Q_OBJECT
public:
    RemoteScreen(RemoteInput input, std::shared_ptr<RfbFrameBuffer> frameBuffer, QWidget* parent = nullptr);
    ~RemoteScreen() override;

    // The frame buffer for this rebuild; another object than before drops the picture, which comes back
    // with the new frame buffer's first conversion.
    void setFrameBuffer(std::shared_ptr<RfbFrameBuffer> frameBuffer);
    // At every change announcement: starts a conversion when the version moved and none is in flight,
    // and shows the picture, or the progress indicator while there is none.
    void refresh();

    const std::shared_ptr<RfbFrameBuffer>& frameBuffer() const { return _frameBuffer; }
    // The picture: the frame buffer's own size, or the box's when it is shown smaller.
    const std::optional<QImage>& image() const { return _image; }
    // The frame-buffer version the picture was made from; -1 without a picture.
    qint64 shownVersion() const { return _shownVersion; }
    bool decoding() const { return _decoding; }
    // Conversions started since the view was made.
    int decodes() const { return _decodes; }
    // The scale of the picture in the space now, 0 without a picture.
    double scale() const { return _scale; }
    // The box that holds the picture and takes the pointer and the keys.
    QWidget* box() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class RemoteScreenBox;

    void _decode();
    void _delivered(std::shared_ptr<RfbFrameBuffer> frameBuffer, qint64 version);
    QSize _pictureSize() const;
    const QImage* _pictureForBox();
    void _place();
    void _pointer(const QPointF& position, Qt::MouseButtons buttons);
    bool _key(const QKeyEvent& event);
    // Sends the release of every key and button sent down and not yet up, the keys last pressed first.
    void _releaseHeld();

    RemoteInput _input;
    std::shared_ptr<RfbFrameBuffer> _frameBuffer;
    std::optional<QImage> _image;
    qint64 _shownVersion = -1;
    bool _decoding = false;
    int _decodes = 0;
    double _scale = 0;
    HeldKeys _held;
    std::vector<std::uint32_t> _keysDown; // sent down, in the order pressed
    int _buttonsDown = 0;                 // the mask last sent
    QPoint _pointerAt;                    // where it was sent
    Shrinker _shrinker;
    ProgressRing* _ring;
    RemoteScreenBox* _box;
};

} // namespace vesk

#include "support/async_test.h"
#include "ui/remote_screen.h"
#include "ui/remote_screen_internal.h"
#include "ui/theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <functional>
#include <gtest/gtest.h>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vesk {
namespace {

// What the screen sends takes RfbPointer and RfbKey: a receiver of loose numbers, or of the one for the
// other, does not compile.
static_assert(!std::is_constructible_v<decltype(RemoteInput::pointer), void (*)(int, int, int)>);
static_assert(!std::is_constructible_v<decltype(RemoteInput::key), void (*)(std::uint32_t, bool)>);
static_assert(!std::is_constructible_v<decltype(RemoteInput::key), void (*)(const RfbPointer&)>);
static_assert(!std::is_constructible_v<decltype(RemoteInput::pointer), void (*)(const RfbKey&)>);

using test::runTurns;

struct Recorded {
    std::vector<std::tuple<int, int, int>> pointer;
    std::vector<std::pair<std::uint32_t, bool>> keys;
};

// A remote screen of a given frame buffer in a space of a given size, its input recorded. The view is
// the child of a small window: a window of its own would be held to the screen's size and a window
// system's smallest width (as under wine), and its space would not be the one asked for.
struct Screen {
    Screen(QSize picture, QSize space)
        : frameBuffer(std::make_shared<RfbFrameBuffer>(picture.width(), picture.height())) {
        frameBuffer->fillRgb();
        window.resize(200, 150);
        view = new RemoteScreen(
            RemoteInput{[this](const RfbPointer& p) { got.pointer.emplace_back(p.x, p.y, p.buttons); },
                        [this](const RfbKey& k) { got.keys.emplace_back(k.keysym, k.down); }},
            frameBuffer, &window);
        view->resize(space);
        window.show();
    }
    // Refreshes and lets the conversion in flight complete.
    void settle() {
        view->refresh();
        for (int i = 0; i < 10 && view->decoding(); ++i)
            runTurns();
    }
    QWidget* box() const { return view->box(); }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, box()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(box(), &event);
    }
    bool key(QEvent::Type type, int key, const QString& text, bool repeat = false) {
        QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
        QApplication::sendEvent(box(), &event);
        return event.isAccepted();
    }

    Recorded got;
    std::shared_ptr<RfbFrameBuffer> frameBuffer;
    QWidget window;
    RemoteScreen* view;
};

TEST(RemoteScreen, ScalesThePictureIntoItsSpaceBothWays) {
    struct Case {
        QSize picture, space;
        double scale;
        QRect box;
    };
    const Case cases[] = {
        {{1920, 1080}, {960, 1000}, 0.5, {0, 230, 960, 540}},  // reduced, centred vertically
        {{800, 600}, {1600, 1500}, 2.0, {0, 150, 1600, 1200}}, // enlarged to fill the space
        {{1000, 1000}, {1200, 500}, 0.5, {350, 0, 500, 500}},  // centred horizontally
    };
    for (const Case& c : cases) {
        Screen s(c.picture, c.space);
        EXPECT_FALSE(s.box()->isVisible()) << "no picture yet";
        EXPECT_TRUE(s.view->findChild<QWidget*>(QStringLiteral("remoteScreen.progress"))->isVisible());
        s.settle();
        EXPECT_DOUBLE_EQ(s.view->scale(), c.scale);
        EXPECT_EQ(s.box()->geometry(), c.box);
        EXPECT_TRUE(s.box()->isVisible());
        EXPECT_FALSE(s.view->findChild<QWidget*>(QStringLiteral("remoteScreen.progress"))->isVisible());
        EXPECT_EQ(s.box()->cursor().shape(), Qt::CrossCursor);
    }
}

TEST(RemoteScreen, AResizeScalesAgainWithoutConverting) {
    Screen s({1920, 1080}, {960, 1000});
    s.settle();
    ASSERT_EQ(s.view->decodes(), 1);
    s.view->resize(1920, 1080);
    s.view->refresh();
    runTurns();
    EXPECT_EQ(s.view->decodes(), 1);
    EXPECT_DOUBLE_EQ(s.view->scale(), 1.0);
    EXPECT_EQ(s.box()->geometry(), QRect(0, 0, 1920, 1080));
}

// White with a black stroke one pixel wide down column 150.
void paintStroke(RfbFrameBuffer& frameBuffer) {
    auto px = frameBuffer.pixels();
    std::fill(px.begin(), px.end(), std::uint8_t(255));
    for (int y = 0; y < frameBuffer.height(); ++y)
        std::fill_n(px.begin() + (std::size_t(y) * frameBuffer.width() + 150) * 4, 3, std::uint8_t(0));
    frameBuffer.advanceVersion();
}

TEST(RemoteScreen, APictureShownSmallerIsMadeAtItsSizeAndKeepsThinStrokes) {
    Screen s({300, 200}, {200, 200});
    paintStroke(*s.frameBuffer);
    s.settle();
    ASSERT_TRUE(s.view->image());
    const QImage& picture = *s.view->image();
    ASSERT_EQ(picture.size(), s.box()->size());
    EXPECT_EQ(picture.size(), QSize(200, 133));
    // The stroke falls on columns 100 and 101, two thirds of a pixel in all: every row shows it alike,
    // as much darkness as a pixel's two thirds.
    for (int y = 0; y < picture.height(); ++y) {
        const int dark = 255 * 2 - qRed(picture.pixel(100, y)) - qRed(picture.pixel(101, y));
        EXPECT_NEAR(dark, 255 * 2 / 3, 3) << y;
        EXPECT_EQ(picture.pixel(99, y), qRgb(255, 255, 255));
        EXPECT_EQ(picture.pixel(102, y), qRgb(255, 255, 255));
    }
    EXPECT_EQ(s.box()->grab().toImage().convertToFormat(QImage::Format_RGB32), picture);
}

TEST(RemoteScreen, AResizeRemakesTheSmallerPictureFromTheSameVersionOnly) {
    Screen s({300, 200}, {150, 200});
    paintStroke(*s.frameBuffer);
    s.settle();
    ASSERT_EQ(s.view->image()->size(), QSize(150, 100));
    s.view->resize(240, 200);
    s.view->refresh();
    s.box()->grab();
    EXPECT_EQ(s.view->image()->size(), QSize(240, 160)) << "made again at the box's new size";
    EXPECT_EQ(s.view->decodes(), 1);

    // Once the frame buffer has moved on, the picture at hand is stretched until its next conversion.
    s.frameBuffer->advanceVersion();
    s.view->resize(180, 200);
    s.box()->grab();
    EXPECT_EQ(s.view->image()->size(), QSize(240, 160));
    s.settle();
    EXPECT_EQ(s.view->image()->size(), QSize(180, 120));
    EXPECT_EQ(s.view->decodes(), 2);
}

TEST(RemoteScreen, PointerPositionsRoundHalfAwayFromZeroAndStayInsideThePicture) {
    Screen s({1920, 1080}, {960, 1000});
    s.settle();
    s.mouse(QEvent::MouseButtonPress, {100.25, 20.75}, Qt::LeftButton, Qt::LeftButton);
    s.mouse(QEvent::MouseMove, {960, 20}, Qt::NoButton, Qt::LeftButton);  // the right edge
    s.mouse(QEvent::MouseMove, {-40, 600}, Qt::NoButton, Qt::LeftButton); // dragged out of the box
    s.mouse(QEvent::MouseButtonRelease, {0.24, 0.26}, Qt::LeftButton, Qt::NoButton);
    const std::vector<std::tuple<int, int, int>> expected = {
        {201, 42, 1}, {1919, 40, 1}, {0, 1079, 1}, {0, 1, 0}};
    EXPECT_EQ(s.got.pointer, expected);
}

TEST(RemoteScreen, ButtonMasksFollowTheButtonsHeld) {
    Screen s({800, 600}, {800, 600});
    s.settle();
    const QPointF at(10, 20);
    s.mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); // hovering: not sent
    s.mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    s.mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    s.mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::LeftButton);
    s.mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    s.mouse(QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton);
    s.mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::MiddleButton | Qt::RightButton);
    s.mouse(QEvent::MouseButtonRelease, at, Qt::MiddleButton, Qt::RightButton);
    s.mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    s.mouse(QEvent::MouseButtonPress, at, Qt::BackButton, Qt::BackButton); // adds nothing to the mask
    s.mouse(QEvent::MouseButtonRelease, at, Qt::BackButton, Qt::NoButton);
    s.mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    s.mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    // A quick second click comes as a double click: a press like any other.
    s.mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    s.mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    std::vector<int> masks;
    for (const auto& [x, y, mask] : s.got.pointer) {
        EXPECT_EQ(std::pair(x, y), std::pair(10, 20));
        masks.push_back(mask);
    }
    EXPECT_EQ(masks, (std::vector<int>{1, 5, 1, 0, 2, 6, 4, 0, 0, 0, 1, 0, 1, 0}));
}

TEST(RemoteScreen, KeysGoDownAndUpOnceWhateverTheRepeats) {
    Screen s({800, 600}, {800, 600});
    s.settle();
    EXPECT_TRUE(s.key(QEvent::KeyPress, Qt::Key_A, QStringLiteral("a")));
    EXPECT_TRUE(s.key(QEvent::KeyRelease, Qt::Key_A, QStringLiteral("a"), true));
    EXPECT_TRUE(s.key(QEvent::KeyPress, Qt::Key_A, QStringLiteral("a"), true));
    EXPECT_TRUE(s.key(QEvent::KeyRelease, Qt::Key_A, QStringLiteral("a")));
    EXPECT_TRUE(s.key(QEvent::KeyPress, Qt::Key_Tab, QStringLiteral("\t")));
    EXPECT_TRUE(s.key(QEvent::KeyRelease, Qt::Key_Tab, QStringLiteral("\t")));
    // A key the table does not know and that types nothing is left to the rest of the window.
    EXPECT_FALSE(s.key(QEvent::KeyPress, Qt::Key_VolumeUp, QString()));
    const std::vector<std::pair<std::uint32_t, bool>> expected = {
        {0x61, true}, {0x61, false}, {0xFF09, true}, {0xFF09, false}};
    EXPECT_EQ(s.got.keys, expected);
}

// Alt-Tab, a click elsewhere or a dialog takes the keys' releases away from the box: the host would hold
// and repeat them. Losing the focus, or being hidden, releases what was sent down, and the late releases
// send nothing more.
TEST(RemoteScreen, LosingTheFocusOrHidingReleasesWhatWasSentDown) {
    const std::pair<const char*, std::function<void(Screen&)>> cases[] = {
        {"focus out",
         [](Screen& s) {
             QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
             QApplication::sendEvent(s.box(), &out);
         }},
        {"hidden", [](Screen& s) { s.view->hide(); }},
    };
    for (const auto& [name, leave] : cases) {
        SCOPED_TRACE(name);
        Screen s({800, 600}, {800, 600});
        s.settle();
        s.key(QEvent::KeyPress, Qt::Key_Shift, QString());
        s.key(QEvent::KeyPress, Qt::Key_A, QStringLiteral("a"));
        s.mouse(QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton);
        s.mouse(QEvent::MouseButtonPress, {30, 40}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
        leave(s);
        // Released at once, while the user's own releases still go to whatever took the keys.
        const std::vector<std::pair<std::uint32_t, bool>> keys = {
            {0xFFE1, true}, {0x61, true}, {0x61, false}, {0xFFE1, false}};
        EXPECT_EQ(s.got.keys, keys);
        const std::vector<std::tuple<int, int, int>> pointer = {{10, 20, 1}, {30, 40, 5}, {30, 40, 0}};
        EXPECT_EQ(s.got.pointer, pointer);
        // The releases that come later find nothing held and send nothing more.
        s.key(QEvent::KeyRelease, Qt::Key_A, QStringLiteral("a"));
        s.key(QEvent::KeyRelease, Qt::Key_Shift, QString());
        EXPECT_EQ(s.got.keys, keys);
    }
}

// A screen taken down while it is shown, as a window of its own: the teardown hides the box, which must
// not reach the screen once that is half gone. What was sent down is released first.
TEST(RemoteScreen, TakenDownWhileShownItReleasesWhatWasSentDown) {
    Recorded got;
    auto frameBuffer = std::make_shared<RfbFrameBuffer>(64, 48);
    auto* view = new RemoteScreen(
        RemoteInput{[&](const RfbPointer& p) { got.pointer.emplace_back(p.x, p.y, p.buttons); },
                    [&](const RfbKey& k) { got.keys.emplace_back(k.keysym, k.down); }},
        frameBuffer);
    view->resize(64, 48);
    view->show();
    view->refresh();
    runTurns(2);
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(view->box(), &shift);
    const QPointF at(10, 20);
    QMouseEvent press(QEvent::MouseButtonPress, at, view->box()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->box(), &press);
    delete view;
    const std::vector<std::pair<std::uint32_t, bool>> keys = {{0xFFE1, true}, {0xFFE1, false}};
    EXPECT_EQ(got.keys, keys);
    ASSERT_FALSE(got.pointer.empty());
    EXPECT_EQ(std::get<2>(got.pointer.front()), 1);
    EXPECT_EQ(std::get<2>(got.pointer.back()), 0);
    EXPECT_EQ(got.pointer.size(), 2u);
}

TEST(RemoteScreen, TheBoxTakesTheFocusWhenFirstShown) {
    Screen s({800, 600}, {800, 600});
    s.window.activateWindow();
    s.settle();
    EXPECT_TRUE(s.box()->hasFocus());
    // A Tab typed on the remote screen stays there.
    s.key(QEvent::KeyPress, Qt::Key_Tab, QStringLiteral("\t"));
    EXPECT_TRUE(s.box()->hasFocus());
}

TEST(RemoteScreen, FiveUpdatesDuringOneConversionGiveOneMore) {
    Screen s({64, 32}, {64, 32});
    s.view->refresh();
    ASSERT_TRUE(s.view->decoding());
    const qint64 first = s.frameBuffer->version();
    for (int i = 0; i < 5; ++i) {
        s.frameBuffer->pixels()[0] = std::uint8_t(100 + i);
        s.frameBuffer->advanceVersion();
        s.view->refresh();
    }
    EXPECT_EQ(s.view->decodes(), 1);
    runTurns();
    EXPECT_EQ(s.view->shownVersion(), first);
    EXPECT_TRUE(s.view->decoding()) << "the version moved on: one more conversion";
    EXPECT_EQ(s.view->decodes(), 2);
    s.settle();
    EXPECT_EQ(s.view->shownVersion(), s.frameBuffer->version());
    EXPECT_EQ(s.view->decodes(), 2);
    EXPECT_EQ(qRed(s.view->image()->pixel(0, 0)), 104);
    // Refreshes without a change convert nothing.
    for (int i = 0; i < 3; ++i)
        s.settle();
    EXPECT_EQ(s.view->decodes(), 2);
}

TEST(RemoteScreen, ThePictureHoldsTheFrameBufferPixelsOpaque) {
    Screen s({3, 2}, {30, 20});
    auto px = s.frameBuffer->pixels();
    const std::uint8_t rgba[] = {200, 100, 50, 0}; // alpha 0, as a freshly resized buffer holds
    std::copy(std::begin(rgba), std::end(rgba), px.begin() + (1 + 3 * 1) * 4);
    s.frameBuffer->advanceVersion();
    s.settle();
    ASSERT_TRUE(s.view->image());
    EXPECT_EQ(s.view->image()->size(), QSize(3, 2));
    EXPECT_EQ(s.view->image()->pixel(1, 1), qRgb(200, 100, 50));
    EXPECT_EQ(s.view->image()->pixel(0, 0), qRgb(16, 16, 16));
    const QImage shown = s.view->grab().toImage();
    EXPECT_EQ(shown.pixel(15, 15), qRgb(200, 100, 50)); // stretched 10 times over the box
}

TEST(RemoteScreen, TheBandsBesideThePictureAreTheSchemesBackdrop) {
    for (theme::Mode mode : {theme::Mode::light, theme::Mode::dark}) {
        theme::apply(*qApp, mode);
        Screen s({100, 100}, {300, 100});
        s.settle();
        const QImage shown = s.view->grab().toImage();
        EXPECT_EQ(shown.pixel(10, 50), theme::scheme(mode).backdrop.rgb());
        EXPECT_EQ(shown.pixel(290, 50), theme::scheme(mode).backdrop.rgb());
        EXPECT_EQ(shown.pixel(150, 50), qRgb(16, 16, 16));
    }
    theme::apply(*qApp, theme::Mode::light);
}

TEST(RemoteScreen, AnotherFrameBufferDropsThePictureUntilItsOwnArrives) {
    Screen s({64, 32}, {64, 32});
    s.settle();
    ASSERT_TRUE(s.view->image());
    s.frameBuffer->advanceVersion();
    s.view->refresh(); // a conversion of the old frame buffer in flight
    auto next = std::make_shared<RfbFrameBuffer>(32, 32);
    next->fillRgb();
    next->pixels()[0] = 250;
    s.view->setFrameBuffer(next);
    EXPECT_FALSE(s.view->image());
    EXPECT_EQ(s.view->shownVersion(), -1);
    EXPECT_FALSE(s.box()->isVisible());
    s.settle();
    ASSERT_TRUE(s.view->image());
    EXPECT_EQ(s.view->image()->size(), QSize(32, 32));
    EXPECT_EQ(qRed(s.view->image()->pixel(0, 0)), 250);
    EXPECT_EQ(s.view->shownVersion(), next->version());
}

TEST(RemoteScreen, AConversionThatOutlivesItsViewChangesNothing) {
    auto frameBuffer = std::make_shared<RfbFrameBuffer>(16, 16);
    auto* view = new RemoteScreen({}, frameBuffer);
    view->refresh();
    ASSERT_TRUE(view->decoding());
    delete view;
    runTurns(3);
    EXPECT_EQ(frameBuffer.use_count(), 1) << "the call in flight let go of the frame buffer";
}

TEST(RemoteScreenArithmetic, APictureShownSmallerIsMadeAtTheBoxsSize) {
    EXPECT_EQ(remote::pictureSize({1280, 720}, {1920, 1080}), QSize(1280, 720));
    EXPECT_EQ(remote::pictureSize({1200, 604}, {1920, 1080}), QSize(1074, 604));
    EXPECT_EQ(remote::pictureSize({1920, 1200}, {1920, 1080}), QSize(1920, 1080));
    EXPECT_EQ(remote::pictureSize({1600, 1500}, {800, 600}), QSize(800, 600)) << "enlarged when painted";
    EXPECT_EQ(remote::pictureSize({1, 1}, {1920, 1080}), QSize(1, 1));
    EXPECT_EQ(remote::pictureSize({0, 0}, {1920, 1080}), QSize(1920, 1080)) << "no space yet";
}

TEST(RemoteScreenArithmetic, ScaleOfAnEmptyPictureIsZero) {
    EXPECT_EQ(remote::fitScale({100, 100}, {0, 10}), 0);
    EXPECT_EQ(remote::pointerTarget({5, 5}, 1.0, {1, 1}), QPoint(0, 0));
}

} // namespace
} // namespace vesk

// The engine on Qt inside the runner's window, driven by the runner's own message loop (GetMessageW,
// TranslateMessage, DispatchMessageW) and no Qt event loop at all.
#include "async/one_shot.h"
#include "host_window.h"
#include "test_root.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using runner_test::TestRoot;

namespace {

// Runs the message loop as vesk_client.exe does until `done` holds, WM_QUIT arrives or the time is up.
// A timer message of its own wakes it now and then to look at `done`.
struct LoopResult {
    // Set when the `done` predicate held as the loop stopped, including when it already held
    // before any message was taken.
    bool done = false;
    // Set when GetMessageW returned 0, that is when WM_QUIT was taken from the queue.
    bool quit = false;
};

// `done` is checked once before the first message, so a predicate that already holds returns at
// once without pumping. The deadline is checked only between messages, so the wait relies on the
// timer below to wake it.
LoopResult runLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    // A thread timer with no window and no callback makes GetMessageW return a WM_TIMER about
    // every 10 ms, so `done` and the deadline are checked again even when nothing else arrives.
    const UINT_PTR tick = SetTimer(nullptr, 0, 10, nullptr);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
    LoopResult result;
    result.done = done();
    MSG message;
    while (!result.done && GetTickCount64() < deadline) {
        if (!GetMessageW(&message, nullptr, 0, 0)) {
            result.quit = true;
            break;
        }
        // TranslateMessage turns WM_KEYDOWN into the WM_CHAR that the key test needs.
        TranslateMessage(&message);
        DispatchMessageW(&message);
        result.done = done();
    }
    // The timer is killed so that its ticks do not reach the queue of a later loop or test.
    KillTimer(nullptr, tick);
    return result;
}

// GetClientRect puts left and top at 0, so right and bottom are the client width and height.
RECT clientRect(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return rect;
}

class Engine : public testing::Test {
protected:
    bool create(HostWindow& window) { return window.CreateTopLevel(L"Vesk Duvodaz", {10, 10}, {640, 480}); }

    void TearDown() override {
        // Every test ends with its engine gone, so the next one can make its own application object.
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        EXPECT_EQ(TestRoot::alive, 0);
        // Empties the thread's queue so that leftover timer, key or close messages from one test
        // do not reach the next test's loop.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    vesk::engine::EngineProject _project{L"data"};
};

TEST_F(Engine, ShowsTheWindowOnlyOnceTheViewHasPainted) {
    HostWindow window(_project);
    ASSERT_TRUE(create(window));
    const HWND host = window.WindowHandle();
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    TestRoot* root = TestRoot::last;
    ASSERT_NE(root, nullptr);
    // showEvent counts a show of the view even while the host window itself is still hidden.
    EXPECT_GE(root->shows, 1);
    EXPECT_FALSE(IsWindowVisible(host));

    // -1 means the host has not yet been seen visible. The predicate records the paint count at
    // the first visible moment, so a window shown before any paint gives 0 and fails below.
    int paintsWhenShown = -1;
    const auto shown = runLoopUntil([&] {
        if (IsWindowVisible(host) && paintsWhenShown < 0) paintsWhenShown = root->paints;
        return paintsWhenShown >= 0;
    });
    ASSERT_TRUE(shown.done);
    EXPECT_GE(paintsWhenShown, 1);

    // The view is the window's content, a child window over the whole client area.
    const HWND view = reinterpret_cast<HWND>(root->winId());
    EXPECT_EQ(GetParent(view), host);
    EXPECT_TRUE(GetWindowLongW(view, GWL_STYLE) & WS_CHILD);
    const RECT client = clientRect(host);
    EXPECT_EQ(root->width(), client.right);
    EXPECT_EQ(root->height(), client.bottom);

    // A resize of the window reaches the view.
    SetWindowPos(host, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);
    // Read after SetWindowPos because the frame makes the client area smaller than 500 by 400.
    const RECT resized = clientRect(host);
    EXPECT_TRUE(runLoopUntil([&] {
                    return root->width() == resized.right && root->height() == resized.bottom;
                }).done);
}

// Counts the messages Qt's window procedure sees for one window.
class MessageWatch : public QAbstractNativeEventFilter {
public:
    MessageWatch(HWND window, UINT message) : _window(window), _message(message) {}
    // Returning false lets Qt go on handling each message; the filter only counts.
    bool nativeEventFilter(const QByteArray&, void* data, qintptr*) override {
        const MSG* msg = static_cast<const MSG*>(data);
        if (msg->hwnd == _window && msg->message == _message) ++seen;
        return false;
    }
    int seen = 0;

private:
    HWND _window;
    UINT _message;
};

TEST_F(Engine, PassesFontAndSettingNoticesOnToTheView) {
    HostWindow window(_project);
    ASSERT_TRUE(create(window));
    TestRoot* root = TestRoot::last;
    const HWND host = window.WindowHandle();

    // SendMessageW returns only once the message has been handled, so the count can be checked
    // without running the loop.
    SendMessageW(host, WM_FONTCHANGE, 0, 0);
    EXPECT_GE(root->fontChanges, 1);

    // Watching the view's handle, not the host's, proves that the host passes the notice on to the
    // child.
    MessageWatch watch(reinterpret_cast<HWND>(root->winId()), WM_SETTINGCHANGE);
    QCoreApplication::instance()->installNativeEventFilter(&watch);
    // The filter is removed right after the synchronous send, so exactly one message seen means
    // one was forwarded, neither dropped nor doubled.
    SendMessageW(host, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    QCoreApplication::instance()->removeNativeEventFilter(&watch);
    EXPECT_EQ(watch.seen, 1);
}

// `steps` becomes 1 once `go` fires and 2 after the 20 ms pause, so reaching 2 needs both the
// timer and the coroutine to be resumed by the loop.
QCoro::Task<> countDown(int* steps, vesk::OneShot go) {
    co_await go;
    ++*steps;
    co_await vesk::pause(20ms, vesk::OneShot());
    ++*steps;
}

TEST_F(Engine, TimersSocketsPostedEventsAndCoroutinesRunUnderTheRunnersLoop) {
    HostWindow window(_project);
    ASSERT_TRUE(create(window));
    QCoreApplication& app = *QCoreApplication::instance();

    bool timerFired = false;
    QTimer::singleShot(30ms, &app, [&] { timerFired = true; });

    bool queuedCalled = false;
    // QPointer turns null once the object is deleted, so `!doomed` shows that deleteLater's
    // deferred delete was delivered.
    QPointer<QObject> doomed = new QObject(&app);
    // A queued call runs only when the loop dispatches posted events, never inside invokeMethod
    // itself.
    QMetaObject::invokeMethod(
        &app,
        [&] {
            queuedCalled = true;
            doomed->deleteLater();
        },
        Qt::QueuedConnection);

    QTcpServer server;
    // Port 0 lets the system pick a free port, which the client reads back through serverPort.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray serverGot;
    QTcpSocket* accepted = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        accepted = server.nextPendingConnection();
        QObject::connect(accepted, &QTcpSocket::readyRead, [&] {
            serverGot += accepted->readAll();
            // Data can arrive in pieces, so the reply waits until the whole "ping" has gathered.
            if (serverGot == "ping") accepted->write("pong");
        });
    });
    QTcpSocket client;
    QByteArray clientGot;
    QObject::connect(&client, &QTcpSocket::connected, [&] { client.write("ping"); });
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { clientGot += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());

    int steps = 0;
    vesk::OneShot go;
    // `task` is held for the whole test so that the coroutine outlives its suspensions.
    auto task = countDown(&steps, go);
    QTimer::singleShot(10ms, &app, [go]() mutable { go.fire(); });

    const auto result = runLoopUntil(
        [&] { return timerFired && queuedCalled && !doomed && clientGot == "pong" && steps == 2; });
    EXPECT_TRUE(result.done) << "timer " << timerFired << ", queued call " << queuedCalled << ", deleted "
                             << !doomed << ", socket '" << clientGot.toStdString() << "', coroutine steps "
                             << steps;
}

TEST_F(Engine, KeysReachTheFocusedFieldOfTheView) {
    HostWindow window(_project);
    ASSERT_TRUE(create(window));
    // Focus is set only once the host is visible.
    ASSERT_TRUE(runLoopUntil([&] { return IsWindowVisible(window.WindowHandle()) != FALSE; }).done);
    // Parented to the root view, so the field is destroyed with it.
    auto* field = new QLineEdit(TestRoot::last);
    field->setGeometry(10, 10, 200, 30);
    field->show();
    SetForegroundWindow(window.WindowHandle());
    // Sent directly so that Qt treats the window as active even if the system refused the
    // foreground switch.
    SendMessageW(window.WindowHandle(), WM_ACTIVATE, WA_ACTIVE, 0);
    field->setFocus();

    // Qt reads a key's text from the WM_CHAR that the loop's TranslateMessage makes of it.
    const HWND view = reinterpret_cast<HWND>(TestRoot::last->winId());
    for (const char key : {'V', 'K'}) {
        // The scan code goes in bits 16 to 23 of lParam, next to a repeat count of 1 in the low
        // bits.
        const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
        PostMessageW(view, WM_KEYDOWN, key, 1 | scan);
        // Bits 30 and 31 mark the key as down before and now released, as on a real key-up.
        PostMessageW(view, WM_KEYUP, key, 1 | scan | (LPARAM(3) << 30));
    }
    // No Shift is pressed, so 'V' and 'K' give the lower-case text "vk".
    EXPECT_TRUE(runLoopUntil([&] { return field->text() == "vk"; }, 30s).done) << field->text().toStdString();
}

// The root view ends through the program's end, which turns the loop inside the close, before the
// application object goes.
TEST_F(Engine, ClosingTheWindowEndsTheRootThroughTheProgramsEndThenTheLoopAndTheEngine) {
    HostWindow window(_project);
    ASSERT_TRUE(create(window));
    // With exit on close, closing the window is expected to post WM_QUIT; the predicate below
    // never holds, so only WM_QUIT or the deadline ends the loop.
    window.SetExitOnClose(true);
    ASSERT_TRUE(runLoopUntil([&] { return IsWindowVisible(window.WindowHandle()) != FALSE; }).done);

    const int ended = TestRoot::endedTurningTheLoop;
    PostMessageW(window.WindowHandle(), WM_CLOSE, 0, 0);
    const auto result = runLoopUntil([] { return false; });
    EXPECT_TRUE(result.quit);
    // Exactly one root view ended through the program's end while the application object was still
    // there.
    EXPECT_EQ(TestRoot::endedTurningTheLoop, ended + 1);
    EXPECT_EQ(window.WindowHandle(), nullptr);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(TestRoot::alive, 0);
}

TEST_F(Engine, NoWindowWithoutARootViewOrWhenTheViewIsRefused) {
    {
        // A project of its own whose entry point "none" builds no root view, so creation fails
        // before any view.
        vesk::engine::EngineProject project(L"data");
        project.setEntryPoint("none");
        HostWindow window(project);
        EXPECT_FALSE(create(window));
    }
    const int ended = TestRoot::endedTurningTheLoop;
    {
        // The variable is cleared right after, so later tests get their view again.
        _putenv_s("VESK_ENGINE_FAIL_VIEW", "1");
        HostWindow window(_project);
        EXPECT_FALSE(create(window));
        _putenv_s("VESK_ENGINE_FAIL_VIEW", "");
    }
    // Only the refused-view case built a root view, hence exactly one more end.
    EXPECT_EQ(TestRoot::endedTurningTheLoop, ended + 1)
        << "the root view built for no view ends the same way";
}

TEST_F(Engine, OneEngineAtATime) {
    HostWindow first(_project);
    ASSERT_TRUE(create(first));
    // Made while the first engine lives, so it gets neither an engine nor a view.
    vesk::engine::ViewController second(100, 100, _project);
    EXPECT_EQ(second.engine(), nullptr);
    EXPECT_EQ(second.view(), nullptr);
}

TEST(EngineSystem, MonitorDpiIsTheScreensWithoutPerMonitorScaling) {
    HDC screen = GetDC(nullptr);
    const int system = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    // The monitor's DPI is expected to equal the screen's LOGPIXELSX read just above.
    EXPECT_EQ(vesk::engine::monitorDpi(MonitorFromPoint({10, 10}, MONITOR_DEFAULTTONEAREST)), UINT(system));
}

} // namespace

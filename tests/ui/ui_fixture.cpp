/*
 * Implements the view fixture and its widget helpers. makeApp builds the root view from the
 * binder, the test setup and the pages. startedApp shows the view and waits until start-up has
 * ended, then settles. settle turns the event loop briefly and delivers deferred deletions; the
 * destructor calls it too. missingCore binds a bridge from a path with no library. The free
 * helpers press buttons and keys through QTest.
 */
#include "ui_fixture.h"

#include "native/vesk_bridge.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace vesk::test {

UiTest::UiTest() {
    // The core judges a token's expiry by the system's clock: the test's clock starts from it.
    clock.setUnixMilliseconds(QDateTime::currentMSecsSinceEpoch());
}

UiTest::~UiTest() {
    // Runs before the fixture's members are destroyed, so late answers and deleteLater calls are
    // handled while the broker and clock still exist.
    settle();
}

std::unique_ptr<VeskApp> UiTest::makeApp(BridgeBinder binder, ShellPages pages) {
    auto app = std::make_unique<VeskApp>(binderOr(std::move(binder)), testSetup(), std::move(pages));
    app->resize(1280, 720);
    return app;
}

std::unique_ptr<VeskApp> UiTest::startedApp(BridgeBinder binder, ShellPages pages) {
    std::unique_ptr<VeskApp> app = makeApp(std::move(binder), std::move(pages));
    ClientController& controller = app->controller();
    awaitFirstFetches(controller, [&] {
        app->show();
        // Start-up has ended once the session list polls, or once binding the core failed.
        waitUntil(
            [&] { return controller.sessions().poll() != nullptr || controller.bridgeError().has_value(); });
    });
    settle();
    return app;
}

void UiTest::slowDown(const QString& method, const QString& path, std::chrono::milliseconds by) {
    broker.script(dev::ScriptRule::on(method, path).after(by).doing(dev::ScriptAction::passThrough()));
}

void UiTest::settle() {
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    // Deferred deletions are sent explicitly, because a nested event loop may leave those posted
    // outside it undelivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

BridgeBinder UiTest::missingCore() {
    return []() -> VeskBridge& {
        // The bridge is static so it outlives the call. Each call replaces the previous one.
        static std::unique_ptr<VeskBridge> never;
        never = VeskBridge::open(QStringLiteral("/nonexistent/libvesk_core.so"));
        return *never;
    };
}

QString textOf(const QObject* root, const char* name) {
    const QLabel* label = find<QLabel>(root, name);
    return label ? label->text() : QString();
}

void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    // The message names the button, because a click on a hidden widget would not reach the user's
    // path.
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString() << " is not shown";
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
}

void type(QLineEdit* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    // Selecting everything and then pressing Delete empties the field, so the typed text replaces
    // what it held.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

void enter(QLineEdit* field) {
    ASSERT_NE(field, nullptr);
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
}

} // namespace vesk::test

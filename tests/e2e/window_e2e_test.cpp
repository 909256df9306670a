// The program's window on an X server of its own: where it opens, and how it ends.
#include "client_process.h"
#include "dev_broker.h"
#include "x_display.h"
#include "xvfb.h"

#include <gtest/gtest.h>

namespace vesk::e2e {
namespace {

TEST(ClientWindow, OpensAt10x10With1280x720DrawnAndClosingItEndsTheProgramWithZero) {
    test::Xvfb xvfb(1600, 900);
    XDisplay x(xvfb.display());
    dev::DevBroker broker;
    ASSERT_TRUE(broker.listen());
    ClientProcess client({QStringLiteral("first"), xvfb.display(), broker.port(), freePort()});

    QJsonObject window;
    ASSERT_TRUE(
        waitFor([&] { return (window = client.window())[QStringLiteral("visible")].toBool(); }, 30000))
        << client.output().toStdString();
    EXPECT_EQ(window[QStringLiteral("title")].toString(), QStringLiteral("Vesk Duvodaz"));
    EXPECT_EQ(QRect(window[QStringLiteral("x")].toInt(), window[QStringLiteral("y")].toInt(),
                    window[QStringLiteral("width")].toInt(), window[QStringLiteral("height")].toInt()),
              QRect(10, 10, 1280, 720));
    // Drawn in the window's surface colour, not left black as the screen around it.
    EXPECT_TRUE(waitFor([&] { return x.pixel({640, 400}) != QColor(Qt::black); }, 10000));
    EXPECT_EQ(x.pixel({1500, 850}), QColor(Qt::black));

    // Closed once start-up has run to its end (its last step starts the poll for session requests).
    // A close while start-up still waits on an inventory tool leaves that wait's frames behind at exit,
    // which the leak checker counts against the exit code; what this test checks is a settled program.
    EXPECT_TRUE(waitFor(
        [&] { return !broker.requests({}, QStringLiteral("/v1/sessions/pending")).isEmpty(); }, 30000))
        << client.output().toStdString();
    x.requestClose(window[QStringLiteral("id")].toString().toULong());
    EXPECT_EQ(client.waitForExit(20000), 0) << client.output().toStdString();
}

} // namespace
} // namespace vesk::e2e

// The program's window on an X server of its own: where it opens, and how it ends.
#include "client_process.h"
#include "dev_broker.h"
#include "support/hanging_tool.h"
#include "x_display.h"
#include "xvfb.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#endif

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

    // Closed once start-up has run to its end (its last step starts the poll for session requests): this
    // test checks a settled program; the case below closes one that start-up still holds.
    EXPECT_TRUE(waitFor(
        [&] { return !broker.requests({}, QStringLiteral("/v1/sessions/pending")).isEmpty(); }, 30000))
        << client.output().toStdString();
    x.requestClose(window[QStringLiteral("id")].toString().toULong());
    EXPECT_EQ(client.waitForExit(20000), 0) << client.output().toStdString();
}

#if !defined(_WIN32)
// Start-up waits on a screen tool that never answers; closing the window then ends the tool and the
// program, with nothing left behind for the leak checker.
TEST(ClientWindow, ClosingItWhileStartUpWaitsOnAToolEndsTheToolAndTheProgramWithZero) {
    test::Xvfb xvfb(1600, 900);
    XDisplay x(xvfb.display());
    dev::DevBroker broker;
    ASSERT_TRUE(broker.listen());
    QTemporaryDir tools;
    const QString pidFile = tools.filePath(QStringLiteral("xrandr.pid"));
    QFile xrandr(tools.filePath(QStringLiteral("xrandr")));
    ASSERT_TRUE(xrandr.open(QIODevice::WriteOnly));
    xrandr.write(QStringLiteral("#!/bin/sh\necho $$ >'%1'\nexec sleep 600\n").arg(pidFile).toUtf8());
    xrandr.close();
    ASSERT_TRUE(xrandr.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    ClientProcess client({QStringLiteral("first"), xvfb.display(), broker.port(), freePort(), tools.path()});

    const quint64 window = client.windowId(30000);
    ASSERT_NE(window, 0u) << client.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return test::pidIn(pidFile) > 0; }, 30000)) << client.output().toStdString();
    x.requestClose(window);
    EXPECT_EQ(client.waitForExit(30000), 0) << client.output().toStdString();
    const pid_t tool = pid_t(test::pidIn(pidFile));
    if (::kill(tool, 0) == 0) {
        ADD_FAILURE() << "the tool is still running";
        ::kill(tool, SIGKILL);
    }
}
#endif

} // namespace
} // namespace vesk::e2e

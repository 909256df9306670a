// The program's window: where it opens (on an X server of its own), and how it ends, on Linux and under
// wine.
#include "client_process.h"
#include "dev_broker.h"
#include "support/hanging_tool.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include "support/built_file.h"
#include "win32_desktop.h"
#else
#include "x_display.h"
#include "xvfb.h"
#endif

namespace vesk::e2e {
namespace {

#if !defined(_WIN32)
TEST(ClientWindow, OpensAt10x10With1280x720DrawnAndClosingItEndsTheProgramWithZero) {
    test::Xvfb xvfb(1600, 900);
    XDisplay x(xvfb.display());
    dev::DevBroker broker;
    ASSERT_TRUE(broker.listen());
    ClientProcess client({QStringLiteral("first"), xvfb.display(), broker.port(), freePort()});

    QJsonObject window;
    ASSERT_TRUE(waitFor([&] { return (window = client.window())[QStringLiteral("visible")].toBool(); },
                        kEventDeadlineMs))
        << client.output().toStdString();
    EXPECT_EQ(window[QStringLiteral("title")].toString(), QStringLiteral("Vesk Duvodaz"));
    EXPECT_EQ(QRect(window[QStringLiteral("x")].toInt(), window[QStringLiteral("y")].toInt(),
                    window[QStringLiteral("width")].toInt(), window[QStringLiteral("height")].toInt()),
              QRect(10, 10, 1280, 720));
    // Drawn in the window's surface colour, not left black as the screen around it.
    EXPECT_TRUE(waitFor([&] { return x.pixel({640, 400}) != QColor(Qt::black); }, kEventDeadlineMs));
    EXPECT_EQ(x.pixel({1500, 850}), QColor(Qt::black));

    // Closed once start-up has run to its end (its last step starts the poll for session requests): this
    // test checks a settled program; the case below closes one that start-up still holds.
    EXPECT_TRUE(waitFor(
        [&] { return !broker.requests({}, QStringLiteral("/v1/sessions/pending")).isEmpty(); }, 30000))
        << client.output().toStdString();
    x.requestClose(window[QStringLiteral("id")].toString().toULong());
    EXPECT_EQ(client.waitForExit(kEventDeadlineMs), 0) << client.output().toStdString();
}

#endif

// The first tool start-up runs on this system, in `folder`, as a hanging tool (support/hanging_tool.h):
// the screen query, xrandr on Linux and PowerShell on Windows. Answers the file it writes its id to.
QString placeHangingTool(const QString& folder) {
#if defined(_WIN32)
    const QString tool = folder + QStringLiteral("/powershell.exe");
    if (!QFile::copy(test::builtFile(VESK_HANGING_TOOL), tool)) return {};
    return folder + QStringLiteral("/powershell.pid");
#else
    const QString pidFile = folder + QStringLiteral("/xrandr.pid");
    QFile xrandr(folder + QStringLiteral("/xrandr"));
    if (!xrandr.open(QIODevice::WriteOnly)) return {};
    xrandr.write(QStringLiteral("#!/bin/sh\necho $$ >'%1'\nexec sleep 600\n").arg(pidFile).toUtf8());
    xrandr.close();
    if (!xrandr.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner)) return {};
    return pidFile;
#endif
}

// Start-up waits on a tool that never answers; closing the window then ends the tool and the program,
// with nothing left behind for the leak checker.
TEST(ClientWindow, ClosingItWhileStartUpWaitsOnAToolEndsTheToolAndTheProgramWithZero) {
#if !defined(_WIN32)
    test::Xvfb xvfb(1600, 900);
    XDisplay x(xvfb.display());
    const std::string display = xvfb.display();
#else
    const std::string display;
#endif
    dev::DevBroker broker;
    ASSERT_TRUE(broker.listen());
    QTemporaryDir tools;
    const QString pidFile = placeHangingTool(tools.path());
    ASSERT_FALSE(pidFile.isEmpty());
    ClientProcess client({QStringLiteral("first"), display, broker.port(), freePort(), tools.path()});

    const quint64 window = client.windowId();
    ASSERT_NE(window, 0u) << client.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return test::pidIn(pidFile) > 0; }, kEventDeadlineMs))
        << client.output().toStdString();
    const WatchedProcess tool(test::pidIn(pidFile));
    ASSERT_TRUE(tool.runs());
#if defined(_WIN32)
    WindowInput(client).requestClose(window);
#else
    x.requestClose(window);
#endif
    EXPECT_EQ(client.waitForExit(kEventDeadlineMs), 0) << client.ending().toStdString() << "\n"
                                                       << client.output().toStdString();
    EXPECT_FALSE(tool.runs()) << "the tool is still running";
}

} // namespace
} // namespace vesk::e2e

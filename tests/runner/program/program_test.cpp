// vesk_client.exe run whole under wine, as the user starts it, from the folder `cmake --install` lays
// out, watched from the Linux side of wine's X display: the window "Vesk Duvodaz" shows the Status page
// in the theme's colours and follows a switch of the app theme, closing it ends the program with 0, and a
// view that cannot be made ends it with 1.
//
// Runs in the windows preset's tests, from the Linux build. It is given the installed folder
// (VESK_RUNNER_DIR), the helpers that close a window (VESK_CLOSE_WINDOW_EXE) and switch the app theme
// (VESK_APP_THEME_EXE), wine (VESK_WINE) and where to keep the screenshot (VESK_SCREENSHOT); the display
// and the wine prefix are the test command's.
#include "ui/theme.h"
#include "x11_screen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QTcpServer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using runner_test::X11Screen;

namespace {

constexpr auto kTitle = "Vesk Duvodaz";

QString setting(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// A child process: wine running one program. Killed if the test leaves it running.
class WineProgram {
public:
    WineProgram(const QString& program, const QStringList& arguments,
                const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> texts{setting("VESK_WINE").toStdString(), program.toStdString()};
        for (const QString& argument : arguments)
            texts.push_back(argument.toStdString());
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<std::string> envTexts;
        for (char** e = environ; *e; ++e)
            envTexts.emplace_back(*e);
        for (const std::string& e : extraEnv)
            envTexts.push_back(e);
        std::vector<char*> envp;
        for (std::string& text : envTexts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        if (posix_spawn(&_pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) _pid = -1;
    }
    ~WineProgram() {
        if (_pid > 0 && !_status) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    bool started() const { return _pid > 0; }

    // The exit code, once the program has ended within the time given.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!_status && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(_pid, &status, WNOHANG) == _pid)
                _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            else
                std::this_thread::sleep_for(50ms);
        }
        return _status;
    }

private:
    pid_t _pid = -1;
    std::optional<int> _status;
};

// The client's folders in the wine prefix (its APPDATA and LOCALAPPDATA), set aside for the test and
// put back after it, so that the program runs on settings of the test's own.
class ClientFolders {
public:
    ClientFolders() {
        const QString user = QString::fromLocal8Bit(getpwuid(getuid())->pw_name);
        const QString users = setting("WINEPREFIX") + "/drive_c/users/" + user + "/AppData/";
        _folders = {users + "Roaming/VadeVizedev", users + "Local/VadeVizedev"};
        for (const QString& folder : _folders) {
            QDir(folder + ".saved-by-test").removeRecursively();
            if (QFileInfo::exists(folder)) QDir().rename(folder, folder + ".saved-by-test");
        }
    }
    ~ClientFolders() {
        for (const QString& folder : _folders) {
            QDir(folder).removeRecursively();
            if (QFileInfo::exists(folder + ".saved-by-test"))
                QDir().rename(folder + ".saved-by-test", folder);
        }
    }
    // Settings that send the client to a server on this machine only.
    void pointAtLocalServer(int port) {
        QDir().mkpath(_folders[0]);
        QFile file(_folders[0] + "/settings.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral("{\n  \"server\": {\n    \"target\": \"custom\",\n    \"host\": \"127.0.0.1\",\n"
                           "    \"api_port\": %1\n  }\n}\n")
                .arg(port)
                .toUtf8());
    }

private:
    QStringList _folders;
};

// The development broker's port when the test command runs one; otherwise a port nothing listens on.
int localServerPort() {
    const QString url = setting("VESK_DEV_BROKER_URL");
    const int colon = url.lastIndexOf(':');
    if (colon > 0) {
        bool ok = false;
        const int port = url.mid(colon + 1).toInt(&ok);
        if (ok) return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool near(QRgb pixel, const QColor& colour, int tolerance) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// What a grab of the window shows, measured against one of the theme's schemes.
struct Look {
    double surfaces = 0;  // share of the window in the page's and cards' surface colours
    int surfaceKinds = 0; // how many of those colours cover at least 1 % each
    int textInBar = 0;    // text-coloured pixels in the top band, where the title is
    int textInPage = 0;   // text-coloured pixels below it, in the cards
};

Look measure(const QImage& shot, const vesk::theme::Scheme& scheme) {
    const QColor surfaces[] = {scheme.surface, scheme.surfaceContainerLow, scheme.surfaceContainer,
                               scheme.surfaceContainerHigh, scheme.surfaceContainerHighest};
    std::vector<int> counts(std::size(surfaces), 0);
    Look look;
    int surfacePixels = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            for (size_t i = 0; i < std::size(surfaces); ++i) {
                if (near(pixel, surfaces[i], 3)) {
                    ++counts[i];
                    ++surfacePixels;
                    break;
                }
            }
            if (near(pixel, scheme.onSurface, 48)) (y < 64 ? look.textInBar : look.textInPage)++;
        }
    }
    const double area = double(shot.width()) * shot.height();
    look.surfaces = surfacePixels / area;
    for (int count : counts)
        look.surfaceKinds += count >= area / 100;
    return look;
}

// The page settled: drawn in the scheme's surfaces, with cards, a title and text in the cards.
bool settled(const Look& look) {
    return look.surfaces > 0.4 && look.surfaceKinds >= 2 && look.textInBar > 100 && look.textInPage > 1000;
}

// The user's app theme in the prefix's registry, switched through the helper (which tells the windows
// of the switch) and put back as it was after the test.
class AppTheme {
public:
    AppTheme() : _saved(run("get")) {}
    ~AppTheme() { run(_saved == 0 ? "dark" : _saved == 1 ? "light" : "clear"); }
    bool set(const char* mode) { return run(mode) == 0; }

private:
    static std::optional<int> run(const char* command) {
        WineProgram helper(setting("VESK_APP_THEME_EXE"), {QString::fromLatin1(command)});
        return helper.wait(30s);
    }

    std::optional<int> _saved;
};

class ClientProgram : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"VESK_RUNNER_DIR", "VESK_CLOSE_WINDOW_EXE", "VESK_APP_THEME_EXE",
                                 "VESK_WINE", "WINEPREFIX", "DISPLAY"})
            ASSERT_FALSE(setting(name).isEmpty())
                << name << " is not set: run this from the windows preset's tests";
        ASSERT_TRUE(_screen.isOpen());
        _program = setting("VESK_RUNNER_DIR") + "/vesk_client.exe";
    }

    std::optional<QRect> waitForWindow(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto area = _screen.viewableWindow(kTitle)) return area;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // Grabs the window until the page has settled in one of the schemes (the given one, or whichever
    // matches better) or the time is up, and answers the last grab and how it measured.
    std::pair<QImage, Look> waitForSettledPage(std::optional<vesk::theme::Mode> mode,
                                               std::chrono::milliseconds limit) {
        using vesk::theme::Mode;
        QImage shot;
        Look look;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(500ms);
            const auto area = _screen.viewableWindow(kTitle);
            if (!area) continue;
            shot = _screen.grab(*area);
            const Look light = measure(shot, vesk::theme::scheme(Mode::light));
            const Look dark = measure(shot, vesk::theme::scheme(Mode::dark));
            if (mode)
                look = *mode == Mode::light ? light : dark;
            else
                look = light.surfaces >= dark.surfaces ? light : dark;
            if (settled(look)) break;
        }
        return {shot, look};
    }

    void closeAndExpectZero(WineProgram& client) {
        WineProgram close(setting("VESK_CLOSE_WINDOW_EXE"), {kTitle});
        EXPECT_EQ(close.wait(30s), 0);
        EXPECT_EQ(client.wait(30s), 0);
    }

    // One connection to the display for the whole program: Xvfb resets itself when its last client
    // leaves, and a test that connected during such a reset found no display.
    static X11Screen& sharedScreen() {
        static X11Screen screen;
        return screen;
    }

    X11Screen& _screen = sharedScreen();
    QString _program;
};

TEST_F(ClientProgram, TheInstalledFolderHoldsWhatTheProgramNeeds) {
    const QString dir = setting("VESK_RUNNER_DIR");
    for (const char* file :
         {"vesk_client.exe", "vesk_core.dll", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "Qt6Network.dll",
          "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll", "tls/qschannelbackend.dll", "data"})
        EXPECT_TRUE(QFileInfo::exists(dir + "/" + file)) << file;
}

TEST_F(ClientProgram, ShowsTheStatusPageAndEndsWithZeroWhenClosed) {
    ClientFolders folders;
    folders.pointAtLocalServer(localServerPort());
    WineProgram client(_program, {});
    ASSERT_TRUE(client.started());

    const auto area = waitForWindow(60s);
    ASSERT_TRUE(area) << "no window \"" << kTitle << "\" was shown";

    // Wait for the page to settle: the controller's start-up changes what the page shows.
    const auto [shot, look] = waitForSettledPage(std::nullopt, 30s);
    const QString saved = setting("VESK_SCREENSHOT");
    if (!saved.isEmpty()) shot.save(saved);

    EXPECT_GT(look.surfaces, 0.4) << "the window is not drawn in the theme's surfaces";
    EXPECT_GE(look.surfaceKinds, 2) << "no cards on the page";
    EXPECT_GT(look.textInBar, 100) << "no title in the app bar";
    EXPECT_GT(look.textInPage, 1000) << "no text in the cards";

    closeAndExpectZero(client);
}

TEST_F(ClientProgram, FollowsASwitchOfTheAppThemeWhileRunning) {
    using vesk::theme::Mode;
    ClientFolders folders;
    folders.pointAtLocalServer(localServerPort());
    AppTheme theme;
    ASSERT_TRUE(theme.set("light"));
    WineProgram client(_program, {});
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(waitForWindow(60s)) << "no window \"" << kTitle << "\" was shown";
    ASSERT_TRUE(settled(waitForSettledPage(Mode::light, 30s).second)) << "the page is not light at first";

    ASSERT_TRUE(theme.set("dark"));
    EXPECT_TRUE(settled(waitForSettledPage(Mode::dark, 30s).second)) << "the page did not turn dark";
    ASSERT_TRUE(theme.set("light"));
    EXPECT_TRUE(settled(waitForSettledPage(Mode::light, 30s).second)) << "the page did not turn light again";

    closeAndExpectZero(client);
}

TEST_F(ClientProgram, EndsWithOneWhenTheViewCannotBeMade) {
    ClientFolders folders;
    folders.pointAtLocalServer(localServerPort());
    WineProgram client(_program, {}, {"VESK_ENGINE_FAIL_VIEW=1"});
    EXPECT_EQ(client.wait(60s), 1);
    EXPECT_FALSE(_screen.viewableWindow(kTitle));
}

} // namespace

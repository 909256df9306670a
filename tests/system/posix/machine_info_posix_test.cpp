// The Linux inventory: xrandr, /sys and /proc, and tools run without a shell.
#include "../inventory_fixture.h"
#include "support/hanging_tool.h"
#include "system/posix/inventory_posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <signal.h>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;
using test::g_ran;
using test::g_tools;
using test::Inventory;
using test::runAsync;
using test::RunTool;
using test::ScopedEnv;

// One monitor as xrandr --listmonitors prints it. The parser keeps the numbers before each slash
// and drops the ones after, so this line reads as screen 1280x800+0+0, and the star marks it
// primary.
const QString kOneScreen = QStringLiteral("Monitors: 1\n 0: +*screen 1280/338x800/211+0+0  screen\n");
// Two monitors, where the second is primary and sits above the top edge. Its offset +1920+-200
// must survive as written, and xrandr's own order must be kept rather than putting the primary
// screen first.
const QString kTwoScreens = QStringLiteral("Monitors: 2\n"
                                           " 0: +eDP-1 1920/344x1080/193+0+0  eDP-1\n"
                                           " 1: +*HDMI-1 2560/597x1440/336+1920+-200  HDMI-1\n");

// The exit code, standard output and standard error come back as three separate fields. The é
// checks that the output bytes come back as the same text.
TEST_F(RunTool, CollectsExitCodeAndBothOutputs) {
    const ToolResult result =
        runAsync(runTool(QStringLiteral("sh"),
                         {QStringLiteral("-c"), QStringLiteral("printf 'out é'; printf err >&2; exit 3")}));
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, QStringLiteral("out é"));
    EXPECT_EQ(result.errorOutput, QStringLiteral("err"));
}

// printf prints each argument after the format followed by "|". A shell would split "a b;c" at the
// space and the semicolon, and would expand $HOME. Getting both back whole proves that each
// argument reached the program as one argv entry.
TEST_F(RunTool, ArgumentsGoToTheProgramNotAShell) {
    const ToolResult result = runAsync(runTool(
        QStringLiteral("printf"), {QStringLiteral("%s|"), QStringLiteral("a b;c"), QStringLiteral("$HOME")}));
    EXPECT_EQ(result.output, QStringLiteral("a b;c|$HOME|"));
}

// The limit is 100 ms. Running out of time shows as exit code -1 with no output, and stoppedAfter
// records the limit that was hit.
TEST_F(RunTool, AToolThatNeverAnswersIsKilledAtItsLimit) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const ToolResult result =
        runAsync(runTool(QStringLiteral("sh"), test::hangingShell(pidFile), std::chrono::milliseconds(100)));
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.output, QString());
    EXPECT_EQ(result.stoppedAfter, std::chrono::milliseconds(100));
    // Gone, not left running: a tool that never started its shell is gone as well.
    if (QFile::exists(pidFile)) {
        const pid_t pid = pid_t(test::pidIn(pidFile));
        ASSERT_GT(pid, 0);
        // Signal 0 only checks that the process exists. A failure with ESRCH means no process has
        // that pid, so the shell was killed rather than left behind.
        EXPECT_NE(::kill(pid, 0), 0);
        EXPECT_EQ(errno, ESRCH);
    }
}

// Two cases share one body: the stop fires once the shell is running, or it fires before runTool
// is called.
TEST_F(RunTool, AStopEndsAToolAtOnceOrNeverStartsIt) {
    const std::pair<const char*, bool> cases[] = {{"stopped while it runs", false},
                                                  {"stopped before it starts", true}};
    for (const auto& [name, stoppedFirst] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        OneShot stop;
        if (stoppedFirst) stop.fire();
        QCoro::Task<ToolResult> run =
            runTool(QStringLiteral("sh"), test::hangingShell(pidFile), std::chrono::hours(1), stop);
        if (!stoppedFirst) {
            // Waits until the shell has written its pid. The stop therefore lands on a running
            // process, and the pid is known for the check afterwards.
            ASSERT_TRUE(test::runUntil([&] { return test::pidIn(pidFile) > 0; }));
            stop.fire();
        }
        const ToolResult result = runAsync(std::move(run));
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_EQ(result.output, QString());
        // stoppedAfter is set only when the time limit fired. A stop leaves it empty, which is how
        // callers tell the two apart.
        EXPECT_EQ(result.stoppedAfter, std::nullopt) << "stopped, not out of time";
        if (stoppedFirst) {
            EXPECT_FALSE(QFile::exists(pidFile)) << "never started";
        } else {
            EXPECT_NE(::kill(pid_t(test::pidIn(pidFile)), 0), 0) << "killed, not left running";
            EXPECT_EQ(errno, ESRCH);
        }
    }
}

// The ToolResult is {exit code, output, error output}. Each display's index is its position in
// xrandr's list.
TEST(XrandrMonitors, ReadsScreensInXrandrsOrder) {
    const auto one = system::parseXrandrMonitors({0, kOneScreen, {}});
    ASSERT_EQ(one.displays.size(), 1u);
    EXPECT_FALSE(one.note);
    EXPECT_EQ(one.displays[0].toString(), QStringLiteral("screen 1280x800+0+0 primary"));
    EXPECT_EQ(one.displays[0].label, QStringLiteral("screen"));

    const auto two = system::parseXrandrMonitors({0, kTwoScreens, {}});
    ASSERT_EQ(two.displays.size(), 2u);
    EXPECT_EQ(two.displays[0].index, 0);
    EXPECT_EQ(two.displays[0].toString(), QStringLiteral("eDP-1 1920x1080+0+0"));
    EXPECT_EQ(two.displays[1].index, 1);
    EXPECT_EQ(two.displays[1].toString(), QStringLiteral("HDMI-1 2560x1440+1920+-200 primary"));
}

// A non-zero exit counts as failure even when the output is well formed. The cases give the three
// notes: could not enumerate, for a failed run; unreadable, for empty output, HTML, a count that
// disagrees with the lines, or a line without the slash sizes; and no screens, for a count of 0.
// Every case yields no displays.
TEST(XrandrMonitors, NotesWhatItCannotRead) {
    const std::pair<ToolResult, const char*> cases[] = {
        {{1, kOneScreen, QStringLiteral("Can't open display")}, "xrandr could not enumerate screens"},
        {{127, {}, QStringLiteral("xrandr is not installed")}, "xrandr could not enumerate screens"},
        {{0, QString(), {}}, "xrandr returned unreadable screen data"},
        {{0, QStringLiteral("<html>"), {}}, "xrandr returned unreadable screen data"},
        {{0, QStringLiteral("Monitors: 2\n 0: +*screen 1280/338x800/211+0+0  screen\n"), {}},
         "xrandr returned unreadable screen data"},
        {{0, QStringLiteral("Monitors: 1\n 0: +*screen 1280x800+0+0\n"), {}},
         "xrandr returned unreadable screen data"},
        {{0, QStringLiteral("Monitors: 0\n"), {}}, "xrandr reported no screens"},
    };
    for (const auto& [result, note] : cases) {
        const auto scan = system::parseXrandrMonitors(result);
        EXPECT_TRUE(scan.displays.empty()) << result.output.toStdString();
        EXPECT_EQ(scan.note.value_or(QString()).toStdString(), note) << result.output.toStdString();
    }
}

// put writes a file under a temporary root and creates its folders first. readLinuxHardware takes
// that root, so the sys/ and proc/ paths are read under it and not from the real machine.
class LinuxHardware : public ::testing::Test {
protected:
    void put(const QString& relative, const QByteArray& content) {
        const QString path = root.filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QTemporaryDir root;
};

TEST_F(LinuxHardware, ReadsModelVendorAndMemory) {
    put(QStringLiteral("sys/class/dmi/id/product_name"), "ThinkPad X1 Carbon\n");
    put(QStringLiteral("sys/class/dmi/id/sys_vendor"), "LENOVO\n");
    put(QStringLiteral("proc/meminfo"), "MemTotal:        7864320 kB\nMemFree:  1000 kB\n");
    const auto scan = system::readLinuxHardware(root.path());
    EXPECT_EQ(scan.model, "ThinkPad X1 Carbon");
    EXPECT_EQ(scan.manufacturer, "LENOVO");
    // 7864320 kB divided by 1024 twice is 7.5 GiB, which gives 8 and not 7. The model and vendor
    // lose their trailing newlines.
    EXPECT_EQ(scan.ramGb, 8);
    EXPECT_FALSE(scan.note);
}

// An empty root gives a null model, no RAM and no note. A meminfo without a MemTotal line is
// noted, and the note names the file.
TEST_F(LinuxHardware, MissingFactsAreEmptyAndOddMemoryIsNoted) {
    auto scan = system::readLinuxHardware(root.path());
    EXPECT_TRUE(scan.model.is_null());
    EXPECT_FALSE(scan.ramGb);
    EXPECT_FALSE(scan.note) << "nothing to read adds no note";

    put(QStringLiteral("proc/meminfo"), "MemFree: 12 kB\n");
    scan = system::readLinuxHardware(root.path());
    EXPECT_FALSE(scan.ramGb);
    EXPECT_EQ(scan.note, QStringLiteral("/proc/meminfo returned unreadable hardware info"));
}

TEST_F(Inventory, CollectsEveryFactAndTheScreens) {
    // g_tools maps a program name to the answer it gets, and g_ran lists each command line in the
    // order it was run.
    g_tools[QStringLiteral("xrandr")] = {0, kTwoScreens, {}};
    g_tools[QStringLiteral("uname")] = {0, QStringLiteral("aarch64\n"), {}};
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
    const MachineInfo info = collect();
    EXPECT_EQ(info.osFamily, QStringLiteral("linux"));
    EXPECT_EQ(info.packageFormat, QStringLiteral("deb"));
    EXPECT_EQ(info.arch, QStringLiteral("aarch64"));
    EXPECT_FALSE(info.hostname.isEmpty());
    EXPECT_FALSE(info.osVersion.isEmpty());
    ASSERT_EQ(info.displays.size(), 2u);
    EXPECT_TRUE(info.displays[1].primary);
    EXPECT_FALSE(info.inventoryNote);
    // Exactly two tools run, screens first. arch is uname's output with its newline trimmed.
    EXPECT_EQ(g_ran, (QStringList{QStringLiteral("xrandr --listmonitors"), QStringLiteral("uname -m")}));

    // Only non-empty entries, in their fixed order.
    std::vector<std::string> keys;
    for (const auto& item : info.hardware.items())
        keys.push_back(item.key());
    // The hardware keys follow this fixed order. erase_if drops the keys this host cannot supply,
    // such as a model that /sys lacks, so the order check holds on any machine.
    std::vector<std::string> order{"desktop", "model", "manufacturer", "ram_gb", "cores"};
    std::erase_if(order, [&](const std::string& k) { return !info.hardware.contains(k); });
    EXPECT_EQ(keys, order);
    EXPECT_EQ(info.hardware.value("desktop", ""), "XFCE");
    EXPECT_GE(info.hardware.value("cores", 0), 1);
    for (const auto& item : info.hardware.items())
        EXPECT_NE(item.value(), "") << item.key();

    // Private addresses leave out IPv4 and IPv6 loopback and link-local addresses.
    for (const QString& ip : info.privateIps) {
        EXPECT_FALSE(ip.startsWith(QStringLiteral("127.")) || ip == QStringLiteral("::1") ||
                     ip.startsWith(QStringLiteral("fe80")) || ip.startsWith(QStringLiteral("169.254.")))
            << ip.toStdString();
    }
}

// The screen tool's failure becomes the inventory note, and the rest of the facts are still filled
// in. With XDG_CURRENT_DESKTOP unset, the desktop comes from GDMSESSION.
TEST_F(Inventory, AMissingScreenToolIsANoteNotAFailure) {
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);
    ScopedEnv gdm("GDMSESSION", "gnome");
    const MachineInfo info = collect();
    EXPECT_TRUE(info.displays.empty());
    EXPECT_EQ(info.inventoryNote, QStringLiteral("xrandr could not enumerate screens"));
    EXPECT_EQ(info.hardware.value("desktop", ""), "gnome");
}

// Every tool becomes sleep 600 with a 100 ms limit. Each timeout is noted in the order the tools
// run, joined by "; ", and the limit is shown in seconds. The arch expected here is x86_64
// although uname never answered, and cores does not depend on either tool.
TEST_F(Inventory, ToolsThatNeverAnswerAreStoppedAndNotedInTheirPlace) {
    const MachineInfo info = runAsync(collectMachineInfo([](QString, QStringList) {
        return runTool(QStringLiteral("sleep"), {QStringLiteral("600")}, std::chrono::milliseconds(100));
    }));
    EXPECT_TRUE(info.displays.empty());
    EXPECT_EQ(info.arch, QStringLiteral("x86_64"));
    EXPECT_EQ(info.inventoryNote, QStringLiteral("xrandr did not answer within 0.1 s and was stopped; "
                                                 "uname did not answer within 0.1 s and was stopped"));
    EXPECT_TRUE(info.hardware.contains("cores"));
}

// The real xrandr and uname run here, and runAsync is given up to 20 s.
TEST_F(Inventory, RunsTheRealToolsToTheEnd) {
    const MachineInfo info = runAsync(collectMachineInfo(), std::chrono::seconds(20));
    EXPECT_EQ(info.osFamily, QStringLiteral("linux"));
    EXPECT_FALSE(info.arch.isEmpty());
    EXPECT_TRUE(info.hardware.contains("cores"));
}

} // namespace
} // namespace vesk

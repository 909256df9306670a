// The Windows inventory: screens and hardware from PowerShell's answers, and tools started without a shell.
#include "../inventory_fixture.h"

#include <QCoreApplication>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;
using test::Inventory;
using test::runAsync;
using test::RunTool;
using test::ScopedEnv;

// The path to the helper executable that sits beside the test binary. Its file name comes from the
// VESK_TOOL_DOUBLE build definition.
QString toolDouble() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/") + QStringLiteral(VESK_TOOL_DOUBLE);
}

// The helper's arguments are exit code, error text, then words to print. It prints each word
// followed by "|", so "out" comes back as "out|".
TEST_F(RunTool, CollectsExitCodeAndBothOutputs) {
    const ToolResult result =
        runAsync(runTool(toolDouble(), {QStringLiteral("3"), QStringLiteral("err"), QStringLiteral("out")}));
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, QStringLiteral("out|"));
    EXPECT_EQ(result.errorOutput, QStringLiteral("err"));
}

// After the exit code and the empty error text come a space with ";" and "&", %PATH%, embedded
// quotes, a null QString and a trailing backslash. The output shows that each one arrived as a
// single argument, unexpanded. The null string arrives as an empty argument, and the final
// backslash does not swallow the quote that closes it.
TEST_F(RunTool, ArgumentsReachTheProgramWholeNotThroughAShell) {
    const QStringList arguments{QStringLiteral("0"),          QStringLiteral(""),
                                QStringLiteral("a b;c & d"),  QStringLiteral("%PATH%"),
                                QStringLiteral("say \"hi\""), QString(),
                                QStringLiteral("tail\\")};
    const ToolResult result = runAsync(runTool(toolDouble(), arguments));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, QStringLiteral("a b;c & d|%PATH%|say \"hi\"||tail\\|"));
}

// With "hang" the helper sleeps forever, so only the 100 ms limit can end the run.
TEST_F(RunTool, AToolThatNeverAnswersIsKilledAtItsLimit) {
    const ToolResult result =
        runAsync(runTool(toolDouble(), {QStringLiteral("hang")}, std::chrono::milliseconds(100)));
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.output, QString());
    EXPECT_EQ(result.stoppedAfter, std::chrono::milliseconds(100));
}

// PowerShell's two answers: the screen script's and the hardware command's (nullopt: not installed).
struct PowerShell {
    std::optional<ToolResult> screens;
    std::optional<ToolResult> hardware;
};
// These are shared by every test in the file. The fixture clears both, and g_scripts records each
// -Command script in the order it was asked.
PowerShell g_powershell;
QStringList g_scripts;

// Only powershell -NoProfile -Command <script> is answered, and any other call gets exit 127. A
// script that mentions Win32_ComputerSystem gets the hardware answer, and any other script gets
// the screens answer.
QCoro::Task<ToolResult> cannedPowerShell(QString program, QStringList arguments) {
    const bool asked = program == QStringLiteral("powershell") && arguments.size() == 3 &&
                       arguments[0] == QStringLiteral("-NoProfile") &&
                       arguments[1] == QStringLiteral("-Command");
    if (!asked) co_return ToolResult{127, QString(), program + QStringLiteral(" is not installed")};
    g_scripts << arguments[2];
    const bool hardware = arguments[2].contains(QStringLiteral("Win32_ComputerSystem"));
    const auto& answer = hardware ? g_powershell.hardware : g_powershell.screens;
    if (!answer) co_return ToolResult{127, QString(), QStringLiteral("powershell is not installed")};
    co_return *answer;
}

// Unsetting both desktop variables keeps a "desktop" key out of the hardware facts, which
// HardwareFromTheComputerSystem relies on.
class WindowsInventory : public Inventory {
protected:
    WindowsInventory() {
        g_powershell = {};
        g_scripts.clear();
    }
    // Sets both answers and clears the recorded scripts, then runs the whole inventory against
    // cannedPowerShell.
    MachineInfo collectFromPowerShell(std::optional<ToolResult> screens, std::optional<ToolResult> hardware) {
        g_powershell = {std::move(screens), std::move(hardware)};
        g_scripts.clear();
        return runAsync(collectMachineInfo(cannedPowerShell));
    }
    ScopedEnv desktop{"XDG_CURRENT_DESKTOP", nullptr};
    ScopedEnv gdm{"GDMSESSION", nullptr};
};

ToolResult ok(const char* output) {
    return ToolResult{0, QString::fromUtf8(output), QString()};
}

// A single JSON object rather than an array, with the device name's backslashes escaped for JSON.
const char* const kOneScreen =
    R"({"device":"\\\\.\\DISPLAY1","x":0,"y":0,"width":1920,"height":1080,"primary":true})";
// DISPLAY2 is listed before the primary DISPLAY1. The result must keep this order, with index
// following position.
const char* const kTwoScreens =
    R"([{"device":"\\\\.\\DISPLAY2","x":1920,"y":-120,"width":2560,"height":1440,"primary":false},)"
    R"({"device":"\\\\.\\DISPLAY1","x":0,"y":0,"width":1920,"height":1080,"primary":true}])";
// 17179869184 bytes is exactly 16 GiB, so ram_gb is 16.
const char* const kHardware16 =
    R"({"Manufacturer":"LENOVO","Model":"20XW","TotalPhysicalMemory":17179869184})";

TEST_F(WindowsInventory, ReadsScreensInTheSystemsOrder) {
    MachineInfo info = collectFromPowerShell(ok(kOneScreen), ok(kHardware16));
    ASSERT_EQ(info.displays.size(), 1u) << "a single object is a list of one";
    EXPECT_EQ(info.displays[0].index, 0);
    EXPECT_EQ(info.displays[0].label, QStringLiteral("\\\\.\\DISPLAY1"));
    EXPECT_EQ(info.displays[0].toString(), QStringLiteral("\\\\.\\DISPLAY1 1920x1080+0+0 primary"));
    EXPECT_FALSE(info.inventoryNote);

    info = collectFromPowerShell(ok(kTwoScreens), ok(kHardware16));
    ASSERT_EQ(info.displays.size(), 2u);
    EXPECT_EQ(info.displays[0].toString(), QStringLiteral("\\\\.\\DISPLAY2 2560x1440+1920+-120"));
    EXPECT_EQ(info.displays[1].index, 1);
    EXPECT_TRUE(info.displays[1].primary);
    EXPECT_EQ(info.osFamily, QStringLiteral("windows"));
    EXPECT_EQ(info.packageFormat, QStringLiteral("exe"));
    ASSERT_EQ(g_scripts.size(), 2);
    // The screen script, which loads System.Windows.Forms, runs before the hardware query.
    EXPECT_TRUE(g_scripts[0].contains(QStringLiteral("System.Windows.Forms"))) << "screens first";
}

// The cases are: a non-zero exit or no PowerShell gives could not enumerate; empty output or text
// that is not JSON gives unreadable; a JSON null padded with spaces and CRLF gives no screens.
TEST_F(WindowsInventory, NotesWhatTheScreenQueryCannotTell) {
    const std::pair<std::optional<ToolResult>, const char*> cases[] = {
        {ToolResult{1, QString::fromUtf8(kOneScreen), QStringLiteral("no forms")},
         "powershell could not enumerate screens"},
        {std::nullopt, "powershell could not enumerate screens"},
        {ok(""), "powershell returned unreadable screen data"},
        {ok("Monitors: 1"), "powershell returned unreadable screen data"},
        {ok(" null \r\n"), "powershell reported no screens"},
    };
    for (const auto& [screens, note] : cases) {
        const MachineInfo info = collectFromPowerShell(screens, ok(kHardware16));
        EXPECT_TRUE(info.displays.empty()) << note;
        EXPECT_EQ(info.inventoryNote.value_or(QString()).toStdString(), note);
    }
}

TEST_F(WindowsInventory, HardwareFromTheComputerSystem) {
    MachineInfo info = collectFromPowerShell(ok(kOneScreen), ok(kHardware16));
    EXPECT_EQ(info.hardware.value("model", ""), "20XW");
    EXPECT_EQ(info.hardware.value("manufacturer", ""), "LENOVO");
    EXPECT_EQ(info.hardware.value("ram_gb", 0), 16);
    EXPECT_FALSE(info.hardware.contains("desktop"));

    info = collectFromPowerShell(ok(kOneScreen),
                                 ok(R"({"Manufacturer":null,"Model":"","TotalPhysicalMemory":8053063680})"));
    // 8053063680 bytes is 7.5 GiB, which becomes 8. A null manufacturer and an empty model drop
    // their keys instead of storing empty values.
    EXPECT_EQ(info.hardware.value("ram_gb", 0), 8) << "7.5 GiB rounds up";
    EXPECT_FALSE(info.hardware.contains("model"));
    EXPECT_FALSE(info.hardware.contains("manufacturer"));
    EXPECT_FALSE(info.inventoryNote);
}

// A hardware query that exits non-zero adds no note, and only the core count, which comes from
// elsewhere, remains.
TEST_F(WindowsInventory, AFailedHardwareQueryLeavesCoresAloneAndNoNote) {
    const MachineInfo info =
        collectFromPowerShell(ok(kOneScreen), ToolResult{1, QString(), QStringLiteral("x")});
    std::vector<std::string> keys;
    for (const auto& item : info.hardware.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, std::vector<std::string>{"cores"});
    EXPECT_FALSE(info.inventoryNote);
}

TEST_F(WindowsInventory, NotesJoinInTheOrderTheyArose) {
    const ToolResult failed{1, QString(), QString()};
    // When both queries fail, only the screen note appears, because a failed hardware run notes
    // nothing.
    EXPECT_EQ(collectFromPowerShell(failed, failed).inventoryNote,
              QStringLiteral("powershell could not enumerate screens"));
    EXPECT_EQ(collectFromPowerShell(std::nullopt, std::nullopt).inventoryNote,
              QStringLiteral("powershell could not enumerate screens"));
    const std::pair<const char*, const char*> unreadable[] = {
        {"[1,2]", "hardware that is not an object"},
        {R"({"Model":"x","TotalPhysicalMemory":"lots"})", "memory that is not a number"},
    };
    // Hardware output that parses but has the wrong shape or type adds its note after the screen
    // note.
    for (const auto& [hardware, why] : unreadable) {
        const MachineInfo info = collectFromPowerShell(failed, ok(hardware));
        EXPECT_EQ(info.inventoryNote, QStringLiteral("powershell could not enumerate screens; "
                                                     "powershell returned unreadable hardware info"))
            << why;
    }
    EXPECT_EQ(collectFromPowerShell(failed, ok(R"({"Model":"x","TotalPhysicalMemory":"lots"})"))
                  .hardware.value("model", ""),
              "x")
        << "what was read before the fault stays";
}

// The two PowerShell queries each time out, and each adds its own note in the order they ran.
TEST_F(WindowsInventory, QueriesThatNeverAnswerAreStoppedAndNotedInTheirPlace) {
    ScopedEnv variable("PROCESSOR_ARCHITECTURE", "AMD64");
    const MachineInfo info = runAsync(collectMachineInfo([](QString, QStringList) {
        return runTool(toolDouble(), {QStringLiteral("hang")}, std::chrono::milliseconds(100));
    }));
    EXPECT_TRUE(info.displays.empty());
    EXPECT_EQ(info.inventoryNote, QStringLiteral("powershell did not answer within 0.1 s and was stopped; "
                                                 "powershell did not answer within 0.1 s and was stopped"));
    EXPECT_TRUE(info.hardware.contains("cores"));
}

TEST_F(WindowsInventory, ArchitectureFromTheVariableWithoutUname) {
    ScopedEnv variable("PROCESSOR_ARCHITECTURE", "AMD64");
    // PROCESSOR_ARCHITECTURE is read and lower-cased, so AMD64 becomes amd64 without any tool
    // being run.
    EXPECT_EQ(collectFromPowerShell(ok(kOneScreen), ok(kHardware16)).arch, QStringLiteral("amd64"));
}

TEST_F(WindowsInventory, RunsTheRealToolsToTheEnd) {
    // Wine has no PowerShell, so there the screens are a note; on Windows they are read.
    const MachineInfo info = runAsync(collectMachineInfo(), std::chrono::seconds(60));
    EXPECT_EQ(info.osFamily, QStringLiteral("windows"));
    EXPECT_FALSE(info.arch.isEmpty());
    EXPECT_TRUE(info.hardware.contains("cores"));
    EXPECT_TRUE(!info.displays.empty() || info.inventoryNote) << "screens or a note saying why not";
}

} // namespace
} // namespace vesk

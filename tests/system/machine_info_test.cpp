// The inventory's platform-neutral parts; each platform's readers are tested in posix/ and win32/.
#include "inventory_fixture.h"
#include "system/inventory_platform.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;
using test::g_ran;
using test::g_tools;
using test::Inventory;
using test::runAsync;
using test::RunTool;
using test::ScopedEnv;

// A program that cannot be started yields exit code 127, no output, and "<program> is not
// installed" as error output.
TEST_F(RunTool, AMissingProgramIsNotInstalled) {
    const ToolResult result = runAsync(runTool(QStringLiteral("vesk-no-such-tool"), {QStringLiteral("--x")}));
    EXPECT_EQ(result.exitCode, 127);
    EXPECT_EQ(result.output, QString());
    EXPECT_EQ(result.errorOutput, QStringLiteral("vesk-no-such-tool is not installed"));
}

// The constructor's seven values are followed by the defaults scale 1.0, refresh_rate 0.0,
// color_depth 32 and primary false, in this key order.
TEST(DisplayInfoJson, TravelsInItsKeyOrder) {
    DisplayInfo display{1, QStringLiteral("DP-2"), QStringLiteral("DP-2"), -1920, 0, 1920, 1080};
    EXPECT_EQ(display.toJson().dump(),
              R"({"index":1,"label":"DP-2","connector":"DP-2","x":-1920,"y":0,"width":1920,"height":1080,)"
              R"("scale":1.0,"refresh_rate":0.0,"color_depth":32,"primary":false})");
}

// Halves round up: 7.5 GiB gives 8 and 0.5 GiB gives 1, while 7.49 GiB gives 7.
TEST(Memory, RoundsToTheNearestGibHalvesUp) {
    const double gib = 1073741824.0;
    EXPECT_EQ(system::roundToGib(16 * gib), 16);
    EXPECT_EQ(system::roundToGib(7.5 * gib), 8);
    EXPECT_EQ(system::roundToGib(7.49 * gib), 7);
    EXPECT_EQ(system::roundToGib(0.5 * gib), 1);
    EXPECT_EQ(system::roundToGib(0), 0);
}

// The Inventory fixture clears PROCESSOR_ARCHITECTURE for each test. A set variable is lowercased
// and wins, and uname is not run. A failing or missing uname falls back to x86_64, and uname's
// output is trimmed.
TEST_F(Inventory, ArchitectureFollowsTheVariableThenUnameThenDefault) {
    {
        ScopedEnv variable("PROCESSOR_ARCHITECTURE", "AMD64");
        g_tools[QStringLiteral("uname")] = {0, QStringLiteral("riscv64\n"), {}};
        EXPECT_EQ(collect().arch, QStringLiteral("amd64"));
        EXPECT_FALSE(g_ran.contains(QStringLiteral("uname -m")));
    }
    g_tools[QStringLiteral("uname")] = {1, QStringLiteral("riscv64\n"), {}};
    EXPECT_EQ(collect().arch, QStringLiteral("x86_64"));
    g_tools.erase(QStringLiteral("uname"));
    EXPECT_EQ(collect().arch, QStringLiteral("x86_64"));
    g_tools[QStringLiteral("uname")] = {0, QStringLiteral(" x86_64 \n"), {}};
    EXPECT_EQ(collect().arch, QStringLiteral("x86_64"));
}

} // namespace
} // namespace vesk

// The Windows inventory: screens and hardware from PowerShell.
#include "system/inventory_platform.h"

#include "json/fields.h"
#include <algorithm>
#include <climits>

namespace vesk {

// PowerShell may take several seconds to start cold, before its query even runs.
const std::chrono::milliseconds kToolLimit = std::chrono::seconds(10);

} // namespace vesk

namespace vesk::system {

const char* const kOsFamily = "windows";
const char* const kPackageFormat = "exe";

namespace {

using Json = nlohmann::ordered_json;

const QString kScreensScript =
    QStringLiteral("Add-Type -AssemblyName System.Windows.Forms; "
                   "[System.Windows.Forms.Screen]::AllScreens | ForEach-Object { [pscustomobject]@{ "
                   "device = $_.DeviceName; x = $_.Bounds.X; y = $_.Bounds.Y; width = $_.Bounds.Width; "
                   "height = $_.Bounds.Height; primary = $_.Primary } } | ConvertTo-Json -Compress");

const QString kHardwareCommand =
    QStringLiteral("Get-CimInstance -ClassName Win32_ComputerSystem | "
                   "Select-Object Manufacturer, Model, TotalPhysicalMemory | ConvertTo-Json -Compress");

QCoro::Task<ToolResult> powershell(ToolRunner run, QString script) {
    // Built before the await: g++ cannot keep a braced list across one.
    const QStringList arguments{QStringLiteral("-NoProfile"), QStringLiteral("-Command"), script};
    co_return co_await run(QStringLiteral("powershell"), arguments);
}

Json parseOutput(const QString& output) {
    return Json::parse(output.trimmed().toStdString(), nullptr, false);
}

int integer(const Json& screen, const char* key) {
    return int(std::clamp<qint64>(fields::integer(screen, key).value_or(0), INT_MIN, INT_MAX));
}

DisplayInfo displayOf(int index, const Json& screen) {
    DisplayInfo display;
    display.index = index;
    const auto device = screen.find("device");
    if (device != screen.end()) {
        display.label = display.connector =
            QString::fromStdString(device->is_string() ? device->get<std::string>() : device->dump());
    }
    display.x = integer(screen, "x");
    display.y = integer(screen, "y");
    display.width = integer(screen, "width");
    display.height = integer(screen, "height");
    display.primary = fields::isTrue(screen, "primary");
    return display;
}

} // namespace

QCoro::Task<DisplayScan> scanDisplays(ToolRunner run) {
    const ToolResult result = co_await powershell(run, kScreensScript);
    if (auto stopped = stoppedNote(QStringLiteral("powershell"), result)) co_return DisplayScan{{}, stopped};
    if (result.exitCode != 0)
        co_return DisplayScan{{}, QStringLiteral("powershell could not enumerate screens")};
    Json screens = parseOutput(result.output);
    if (screens.is_discarded()) {
        co_return DisplayScan{{}, QStringLiteral("powershell returned unreadable screen data")};
    }
    if (screens.is_null()) co_return DisplayScan{{}, QStringLiteral("powershell reported no screens")};
    if (!screens.is_array()) screens = Json::array({screens});
    DisplayScan scan;
    int index = 0;
    for (const Json& screen : screens) {
        scan.displays.push_back(displayOf(index++, screen.is_object() ? screen : Json::object()));
    }
    co_return scan;
}

QCoro::Task<HardwareScan> scanHardware(ToolRunner run) {
    const ToolResult result = co_await powershell(run, kHardwareCommand);
    HardwareScan scan;
    scan.note = stoppedNote(QStringLiteral("powershell"), result);
    if (result.exitCode != 0) co_return scan;
    const Json system = parseOutput(result.output);
    if (!system.is_object()) {
        scan.note = QStringLiteral("powershell returned unreadable hardware info");
        co_return scan;
    }
    scan.model = system.value("Model", Json());
    scan.manufacturer = system.value("Manufacturer", Json());
    const auto memory = system.find("TotalPhysicalMemory");
    if (memory != system.end() && memory->is_number()) {
        scan.ramGb = roundToGib(memory->get<double>());
    } else {
        scan.note = QStringLiteral("powershell returned unreadable hardware info");
    }
    co_return scan;
}

} // namespace vesk::system

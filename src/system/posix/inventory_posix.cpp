#include "system/posix/inventory_posix.h"

#include <QFile>
#include <QRegularExpression>

namespace vesk {

const std::chrono::milliseconds kToolLimit = std::chrono::seconds(5);

} // namespace vesk

namespace vesk::system {

const char* const kOsFamily = "linux";
const char* const kPackageFormat = "deb";

namespace {

const QString kCannotEnumerate = QStringLiteral("xrandr could not enumerate screens");
const QString kUnreadable = QStringLiteral("xrandr returned unreadable screen data");
const QString kNoScreens = QStringLiteral("xrandr reported no screens");

// " 0: +*DP-1 2560/597x1440/336+0+0  DP-1": '+' marks an automatic monitor, '*' the primary one.
const QRegularExpression kMonitorLine(
    QStringLiteral(R"(^\s*\d+:\s+\+?(\*?)(\S+)\s+(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)(\s.*)?$)"));
const QRegularExpression kHeaderLine(QStringLiteral(R"(^Monitors:\s*(\d+)$)"));

std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

nlohmann::ordered_json dmiText(const QString& path) {
    const auto bytes = readFile(path);
    if (!bytes) return nullptr;
    return QString::fromUtf8(*bytes).trimmed().toStdString();
}

} // namespace

DisplayScan parseXrandrMonitors(const ToolResult& result) {
    if (result.exitCode != 0) return {{}, kCannotEnumerate};
    const QStringList lines = result.output.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const auto header =
        lines.isEmpty() ? QRegularExpressionMatch() : kHeaderLine.match(lines.first().trimmed());
    if (!header.hasMatch()) return {{}, kUnreadable};
    bool counted = false;
    const int count = header.captured(1).toInt(&counted);
    if (!counted) return {{}, kUnreadable};
    if (count == 0 && lines.size() == 1) return {{}, kNoScreens};
    if (lines.size() - 1 != count) return {{}, kUnreadable};

    DisplayScan scan;
    for (int i = 0; i < count; ++i) {
        const auto m = kMonitorLine.match(lines[i + 1]);
        if (!m.hasMatch()) return {{}, kUnreadable};
        DisplayInfo display;
        display.index = i;
        display.label = display.connector = m.captured(2);
        display.width = m.captured(3).toInt();
        display.height = m.captured(4).toInt();
        display.x = m.captured(5).toInt();
        display.y = m.captured(6).toInt();
        display.primary = !m.captured(1).isEmpty();
        scan.displays.push_back(display);
    }
    return scan;
}

HardwareScan readLinuxHardware(const QString& root) {
    HardwareScan scan;
    scan.model = dmiText(root + QStringLiteral("/sys/class/dmi/id/product_name"));
    scan.manufacturer = dmiText(root + QStringLiteral("/sys/class/dmi/id/sys_vendor"));
    // An unreadable /proc/meminfo adds no note, as a hardware query that cannot run; odd content does.
    const auto meminfo = readFile(root + QStringLiteral("/proc/meminfo"));
    if (!meminfo) return scan;
    static const QRegularExpression memTotal(QStringLiteral(R"(^MemTotal:\s+(\d+)\s+kB\s*$)"),
                                             QRegularExpression::MultilineOption);
    const auto m = memTotal.match(QString::fromLatin1(*meminfo));
    bool ok = false;
    const double kib = m.hasMatch() ? m.captured(1).toDouble(&ok) : 0;
    if (ok) {
        scan.ramGb = roundToGib(kib * 1024);
    } else {
        scan.note = QStringLiteral("/proc/meminfo returned unreadable hardware info");
    }
    return scan;
}

QCoro::Task<DisplayScan> scanDisplays(ToolRunner run) {
    const QStringList arguments{QStringLiteral("--listmonitors")};
    const ToolResult result = co_await run(QStringLiteral("xrandr"), arguments);
    if (auto stopped = stoppedNote(QStringLiteral("xrandr"), result)) co_return DisplayScan{{}, stopped};
    co_return parseXrandrMonitors(result);
}

QCoro::Task<HardwareScan> scanHardware(ToolRunner) {
    co_return readLinuxHardware(QString());
}

} // namespace vesk::system

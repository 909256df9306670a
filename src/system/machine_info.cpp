/*
 * Collects the machine inventory. collectMachineInfo runs the display scan, the architecture
 * lookup and the hardware scan in that order through one ToolRunner, which is runTool unless
 * another is given, and fills the rest from Qt's system and network information. Each step can add
 * a note, and the notes end up joined in inventoryNote. runTool starts one external program and
 * waits until it ends, the stop fires or its limit passes; when the wait ends any other way than
 * by the program ending, it kills the program. DisplayInfo supplies the JSON and text forms of
 * each screen.
 */
#include "system/machine_info.h"

#include "async/one_shot.h"
#include "system/inventory_platform.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <cmath>
#include <memory>

namespace vesk {

using Json = nlohmann::ordered_json;

Json DisplayInfo::toJson() const {
    return Json{{"index", index},
                {"label", label.toStdString()},
                {"connector", connector.toStdString()},
                {"x", x},
                {"y", y},
                {"width", width},
                {"height", height},
                {"scale", scale},
                {"refresh_rate", refreshRate},
                {"color_depth", colorDepth},
                {"primary", primary}};
}

QString DisplayInfo::toString() const {
    // One pass, so that a "%" in the connector's name is kept as it is.
    return QStringLiteral("%1 %2x%3+%4+%5%6")
        .arg(connector, QString::number(width), QString::number(height), QString::number(x),
             QString::number(y), primary ? QStringLiteral(" primary") : QString());
}

namespace {
// Bounds the wait for a killed process to end before runTool returns.
constexpr std::chrono::seconds kKillGrace(5);
}

QCoro::Task<ToolResult> runTool(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                OneShot stop) {
    // A stop that has already fired returns -1 without starting the program.
    if (stop.fired()) co_return ToolResult{-1, QString(), QString()};
    // Declared before the process, which may still signal while it is destroyed.
    OneShot ended;
    bool started = true;
    auto process = std::make_unique<QProcess>();
    // The process is the context of both connections, so they end with it; started is captured by
    // reference, which holds because the process lives in the same coroutine frame.
    QObject::connect(process.get(), &QProcess::finished, process.get(), [ended]() mutable { ended.fire(); });
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(),
                     [ended, &started](QProcess::ProcessError error) mutable {
                         // Only FailedToStart ends the wait here; for a crash, Qt also emits
                         // finished, which fires ended.
                         if (error != QProcess::FailedToStart) return;
                         started = false;
                         ended.fire();
                     });
    process->start(program, arguments, QIODevice::ReadOnly);
    // A woke of 0 means the program ended; 1 means the stop fired, giving -1 with no note; no
    // value means the limit passed, and stoppedAfter = limit lets stoppedNote report it.
    if (const std::optional<int> woke = co_await firstOf(ended, stop, limit); woke != 0) {
        process->kill();
        co_await pause(kKillGrace, ended); // a killed process ends at once; this only bounds the wait
        if (woke) co_return ToolResult{-1, QString(), QString()};
        co_return ToolResult{-1, QString(), QString(), limit};
    }
    // A program that cannot start gives 127, as a shell does for a missing command, with the
    // reason as error text.
    if (!started) co_return ToolResult{127, QString(), program + QStringLiteral(" is not installed")};
    // A crash counts as exit code -1 rather than Qt's leftover code.
    const int exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    co_return ToolResult{exitCode, QString::fromLocal8Bit(process->readAllStandardOutput()),
                         QString::fromLocal8Bit(process->readAllStandardError())};
}

namespace system {

long long roundToGib(double bytes) {
    // 1073741824 bytes make one GiB; 17179869184 bytes give 16.
    return std::llround(bytes / 1073741824.0);
}

std::optional<QString> stoppedNote(const QString& program, const ToolResult& result) {
    if (!result.stoppedAfter) return std::nullopt;
    // A limit of 2500 ms reads "2.5 s".
    return program + QStringLiteral(" did not answer within ") +
           QString::number(double(result.stoppedAfter->count()) / 1000) +
           QStringLiteral(" s and was stopped");
}

} // namespace system

namespace {

QString environment(const char* name) {
    return qEnvironmentVariable(name);
}

struct Architecture {
    QString name;
    std::optional<QString> note;
};

// PROCESSOR_ARCHITECTURE lower-cased, else `uname -m`, else x86_64.
QCoro::Task<Architecture> architecture(ToolRunner run) {
    const QString variable = environment("PROCESSOR_ARCHITECTURE");
    // An environment value such as "AMD64" becomes "amd64" and no tool is run.
    if (!variable.isEmpty()) co_return Architecture{variable.toLower()};
    // The arguments are built before the await: g++ 12 cannot keep a braced list across one.
    const QStringList arguments{QStringLiteral("-m")};
    const ToolResult uname = co_await run(QStringLiteral("uname"), arguments);
    const QString machine = uname.output.trimmed();
    if (uname.exitCode == 0 && !machine.isEmpty()) co_return Architecture{machine};
    // The fallback carries a note only when uname was stopped at its limit; a failed or empty
    // answer gives x86_64 silently.
    co_return Architecture{QStringLiteral("x86_64"), system::stoppedNote(QStringLiteral("uname"), uname)};
}

// Every interface address but loopback and link-local ones, in the order the platform lists them.
QStringList privateIps() {
    QStringList addresses;
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // Also skips entries that carry no address.
            if (ip.isNull() || ip.isLoopback() || ip.isLinkLocal()) continue;
            addresses << ip.toString();
        }
    }
    return addresses;
}

bool isEmptyValue(const Json& value) {
    // Only null and the empty string count as empty; 0 and false are kept.
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

Json hardwareMap(const system::HardwareScan& scan) {
    QString desktop = environment("XDG_CURRENT_DESKTOP");
    // GDMSESSION is used only when XDG_CURRENT_DESKTOP is unset or empty.
    if (desktop.isEmpty()) desktop = environment("GDMSESSION");
    Json map{{"desktop", desktop.toStdString()}, {"model", scan.model}, {"manufacturer", scan.manufacturer}};
    if (scan.ramGb) map["ram_gb"] = *scan.ramGb;
    // idealThreadCount gives the logical processors Qt sees.
    map["cores"] = QThread::idealThreadCount();
    Json kept = Json::object();
    // Drops the unknown facts, so an unset desktop or a null model leaves no key behind.
    for (auto& [key, value] : map.items()) {
        if (!isEmptyValue(value)) kept[key] = value;
    }
    return kept;
}

} // namespace

QCoro::Task<MachineInfo> collectMachineInfo(ToolRunner run) {
    // Without a runner, runTool is used with its default limit and stop.
    if (!run) run = [](QString program, QStringList arguments) { return runTool(program, arguments); };
    MachineInfo info;
    QStringList notes;
    system::DisplayScan screens = co_await system::scanDisplays(run);
    info.displays = std::move(screens.displays);
    if (screens.note) notes << *screens.note;
    info.hostname = QSysInfo::machineHostName();
    info.osFamily = QLatin1String(system::kOsFamily);
    info.osVersion = QSysInfo::prettyProductName();
    Architecture arch = co_await architecture(run);
    info.arch = std::move(arch.name);
    if (arch.note) notes << *arch.note;
    info.packageFormat = QLatin1String(system::kPackageFormat);
    info.privateIps = privateIps();
    const system::HardwareScan hardware = co_await system::scanHardware(run);
    info.hardware = hardwareMap(hardware);
    if (hardware.note) notes << *hardware.note;
    // With no notes, inventoryNote stays unset rather than empty.
    if (!notes.isEmpty()) info.inventoryNote = notes.join(QStringLiteral("; "));
    co_return info;
}

} // namespace vesk

// What the inventory asks of the platform: its screens and hardware facts, and the texts it reports.
// One implementation per platform (posix/ with xrandr, /sys and /proc; win32/ with PowerShell).
#pragma once

#include "system/machine_info.h"

namespace vesk::system {

extern const char* const kOsFamily;      // "windows", "linux"
extern const char* const kPackageFormat; // "exe", "deb"

struct DisplayScan {
    std::vector<DisplayInfo> displays;
    std::optional<QString> note;
};

// The platform's part of the hardware map: model, manufacturer (JSON values as the platform reports
// them, null when unknown) and the memory in whole GiB.
struct HardwareScan {
    nlohmann::ordered_json model;
    nlohmann::ordered_json manufacturer;
    std::optional<long long> ramGb;
    std::optional<QString> note;
};

QCoro::Task<DisplayScan> scanDisplays(ToolRunner run);
QCoro::Task<HardwareScan> scanHardware(ToolRunner run);

// Bytes of memory as whole GiB, halves rounded away from zero.
long long roundToGib(double bytes);

// "<program> did not answer within <n> s and was stopped" for a tool that was killed at its limit.
std::optional<QString> stoppedNote(const QString& program, const ToolResult& result);

} // namespace vesk::system

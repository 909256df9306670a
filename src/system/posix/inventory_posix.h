// The Linux inventory's readers, apart from the tools they run, so that canned outputs can be checked.
#pragma once

#include "system/inventory_platform.h"

namespace vesk::system {

// Screens from `xrandr --listmonitors`, in xrandr's order.
DisplayScan parseXrandrMonitors(const ToolResult& result);

// Model, manufacturer and memory from <root>/sys/class/dmi/id and <root>/proc/meminfo.
HardwareScan readLinuxHardware(const QString& root);

} // namespace vesk::system

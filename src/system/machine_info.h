// The machine and display inventory that the broker keeps and the status page shows. Facts that cannot
// be read are left empty and described in inventoryNote instead of failing the collection.
#pragma once

#include "async/one_shot.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace vesk {

// One screen, as it travels to the server.
struct DisplayInfo {
    int index = 0;
    QString label;
    QString connector;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;
    double refreshRate = 0.0;
    int colorDepth = 32;
    bool primary = false;

    nlohmann::ordered_json toJson() const;
    // "<connector> <width>x<height>+<x>+<y>", then " primary" for the primary screen.
    QString toString() const;
};

struct MachineInfo {
    QString hostname;
    QString osFamily;
    QString osVersion;
    QString arch;
    QString packageFormat;
    QStringList privateIps;
    // Only non-empty entries, in the order desktop, model, manufacturer, ram_gb, cores.
    nlohmann::ordered_json hardware = nlohmann::ordered_json::object();
    std::vector<DisplayInfo> displays;
    // The notes on unreadable facts joined by "; ", none when every fact was read.
    std::optional<QString> inventoryNote;
};

struct ToolResult {
    int exitCode = 0;
    QString output;
    QString errorOutput;
    // Set when the program did not end within its limit and was killed: its outputs are dropped.
    std::optional<std::chrono::milliseconds> stoppedAfter;
};

// How long an inventory tool may run before it is killed: an X server or a system service that accepts
// and never answers must not hold up start-up and registration.
extern const std::chrono::milliseconds kToolLimit;

// Runs a program (not through a shell) to its end, or for `limit` and then kills it. One that cannot be
// started gives exit code 127 and the error text "<program> is not installed"; one that is killed gives
// exit code -1, no output, and `stoppedAfter` the limit. When `stop` fires (or has fired) the program
// is killed at once (or never started) and gives exit code -1 and no output: its owner is going away.
QCoro::Task<ToolResult> runTool(QString program, QStringList arguments,
                                std::chrono::milliseconds limit = kToolLimit, OneShot stop = OneShot());

// How the inventory runs its tools; tests hand in canned outputs.
using ToolRunner = std::function<QCoro::Task<ToolResult>(QString program, QStringList arguments)>;

// Each tool goes through `run`; without one, through runTool with its limit.
QCoro::Task<MachineInfo> collectMachineInfo(ToolRunner run = {});

} // namespace vesk

// Shared by the inventory tests of both platforms: canned tool outputs and a scoped environment.
#pragma once

#include "support/async_test.h"
#include "support/qt_print.h"
#include "system/machine_info.h"

#include <gtest/gtest.h>
#include <map>
#include <ostream>

namespace vesk::test {

// Sets or removes an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : _name(name), _had(qEnvironmentVariableIsSet(name)) {
        _previous = qgetenv(name);
        value ? qputenv(name, value) : qunsetenv(name);
    }
    ~ScopedEnv() { _had ? qputenv(_name, _previous) : qunsetenv(_name); }

private:
    const char* _name;
    bool _had;
    QByteArray _previous;
};

// Canned tool outputs by program name; a program without one is "not installed". Every run is noted
// as "<program> <arguments joined by spaces>".
inline std::map<QString, ToolResult> g_tools;
inline QStringList g_ran;

inline QCoro::Task<ToolResult> cannedTool(QString program, QStringList arguments) {
    g_ran << program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    const auto it = g_tools.find(program);
    if (it == g_tools.end())
        co_return ToolResult{127, QString(), program + QStringLiteral(" is not installed")};
    co_return it->second;
}

class Inventory : public ::testing::Test {
protected:
    Inventory() {
        ensureApp();
        g_tools.clear();
        g_ran.clear();
    }
    MachineInfo collect() { return runAsync(collectMachineInfo(cannedTool)); }

    ScopedEnv arch{"PROCESSOR_ARCHITECTURE", nullptr};
};

// Tasks start at once, before runAsync sees them: the process needs the application's loop already.
class RunTool : public ::testing::Test {
protected:
    void SetUp() override { ensureApp(); }
};

} // namespace vesk::test

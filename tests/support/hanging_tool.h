// A tool that never answers, for the tests that stop one, and the reading of the process id it writes, to
// see that it was ended. On Linux it is a shell that writes its id to a file and then becomes a long sleep
// in the same process. On Windows it is the program vesk_hanging_tool (tool/hanging_tool.cpp), copied
// under the name of the tool it stands in for (powershell.exe): whatever its arguments, it writes its id
// beside itself, to that name with .pid for .exe (powershell.pid), and then waits for ever.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

namespace vesk::test {

// The arguments that make `sh` such a tool, writing its id to pidFile.
inline QStringList hangingShell(const QString& pidFile) {
    return {QStringLiteral("-c"), QStringLiteral(R"(echo $$ >"$0"; exec sleep 600)"), pidFile};
}

// The process id the tool wrote to pidFile, or 0 while it has written none.
inline qint64 pidIn(const QString& pidFile) {
    QFile file(pidFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

} // namespace vesk::test

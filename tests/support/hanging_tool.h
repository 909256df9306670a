// A tool that never answers, for the tests that stop one: a shell that writes its process id to a file and
// then becomes a long sleep in the same process, and the reading of that id, to see that it was ended.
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

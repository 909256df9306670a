// Writes that reach the disk before they return, for the client log. One implementation per platform.
#pragma once

#include <QByteArray>
#include <QString>

namespace vesk::system {

enum class WriteMode { Append, Replace };

// Appends bytes to the file (or replaces its whole content), creating it when missing, and flushes it to
// disk. False on any file-system failure, whose text goes to failure when one is given.
bool writeSynced(const QString& path, const QByteArray& bytes, WriteMode mode, QString* failure = nullptr);

} // namespace vesk::system

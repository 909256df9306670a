// The client log's file access: writes that reach the disk before they return, and reads. Neither follows
// a link in the file's place: it is refused. One implementation per platform.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace vesk::system {

enum class WriteMode { Append, Replace };

// Appends bytes to the file (or replaces its whole content), creating it when missing, and flushes it to
// disk. False on any file-system failure, whose text goes to failure when one is given.
bool writeSynced(const QString& path, const QByteArray& bytes, WriteMode mode, QString* failure = nullptr);

// The file's bytes from offset to its end; none on any file-system failure.
std::optional<QByteArray> readFrom(const QString& path, qint64 offset = 0);

} // namespace vesk::system

// The POSIX writer with its write call given, so that a test can play a file that stops taking bytes.
#pragma once

#include "system/synced_file.h"

#include <sys/types.h>

namespace vesk::system::posix {

using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);

bool writeSyncedThrough(WriteCall write, const QString& path, const QByteArray& bytes, WriteMode mode,
                        QString* failure);

} // namespace vesk::system::posix

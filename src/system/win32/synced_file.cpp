#include "system/synced_file.h"

#include <QDir>
#include <windows.h>

namespace vesk::system {

bool writeSynced(const QString& path, const QByteArray& bytes, WriteMode mode) {
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    const bool append = mode == WriteMode::Append;
    HANDLE file = CreateFileW(wide.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        DWORD written = 0;
        const DWORD chunk = DWORD(qMin<qsizetype>(bytes.size() - done, 1 << 30));
        ok = WriteFile(file, bytes.constData() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file);
    return CloseHandle(file) && ok;
}

} // namespace vesk::system

#include "native/shared_library.h"

#include <QDir>
#include <QFileInfo>
#include <vector>
#include <windows.h>

namespace vesk::native {
namespace {

// The system's own text for a Windows error code, without the trailing line break.
QString systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message =
        length ? QString::fromWCharArray(text, int(length)).trimmed() : QStringLiteral("error %1").arg(code);
    if (text) LocalFree(text);
    return message + QStringLiteral(" (os error %1)").arg(code);
}

} // namespace

LibraryHandle loadLibrary(const QString& path, QString& error) {
    // The altered search order (the library's own folder first for what it imports) is defined for
    // full paths only, so a relative one is taken from the current folder.
    const std::wstring wide = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) error = systemMessage(GetLastError());
    return LibraryHandle{reinterpret_cast<void*>(module)};
}

void unloadLibrary(LibraryHandle library) {
    if (library.handle) FreeLibrary(static_cast<HMODULE>(library.handle));
}

void* findExport(LibraryHandle library, const char* name, QString& error) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library.handle), name);
    if (!address) error = systemMessage(GetLastError());
    return reinterpret_cast<void*>(address);
}

QString executableFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) return QString();
        if (length < buffer.size()) {
            const QFileInfo program(QString::fromWCharArray(buffer.data(), int(length)));
            const QString resolved = program.canonicalFilePath();
            return QFileInfo(resolved.isEmpty() ? program.absoluteFilePath() : resolved).absolutePath();
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace vesk::native

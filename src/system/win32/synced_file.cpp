#include "system/synced_file.h"

#include <QDir>
#include <windows.h>

namespace vesk::system {
namespace {

// "<the system's text> (os error <n>)" for a GetLastError code taken right after the failing call.
QString osText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    if (message.isEmpty()) message = QStringLiteral("the system gave no text for the error");
    return message + QStringLiteral(" (os error %1)").arg(code);
}

bool fail(QString* failure, const QString& text) {
    if (failure) *failure = text;
    return false;
}

} // namespace

std::optional<QByteArray> readFrom(const QString& path, qint64 offset) {
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<QByteArray> bytes;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    if (GetFileInformationByHandle(file, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
        bytes.emplace();
        char chunk[65536];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
                bytes.reset();
                break;
            }
            if (got == 0) break;
            bytes->append(chunk, qsizetype(got));
        }
    }
    CloseHandle(file);
    return bytes;
}

bool writeSynced(const QString& path, const QByteArray& bytes, WriteMode mode, QString* failure) {
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    const bool append = mode == WriteMode::Append;
    // The link itself is opened, not what it names, and then refused: nothing is written through a link.
    // Replacing truncates only after that check.
    HANDLE file = CreateFileW(wide.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return fail(failure, path + QStringLiteral(" could not be opened: ") + osText(code));
    }
    QString problem;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        const DWORD code = GetLastError();
        problem = path + QStringLiteral(" could not be opened: ") + osText(code);
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        problem = path + QStringLiteral(" is a link, which is never written through");
    } else if (!append && !SetEndOfFile(file)) {
        const DWORD code = GetLastError();
        problem = path + QStringLiteral(" could not be emptied: ") + osText(code);
    }
    for (qsizetype done = 0; problem.isEmpty() && done < bytes.size();) {
        DWORD written = 0;
        const DWORD chunk = DWORD(qMin<qsizetype>(bytes.size() - done, 1 << 30));
        if (!WriteFile(file, bytes.constData() + done, chunk, &written, nullptr)) {
            const DWORD code = GetLastError();
            problem = path + QStringLiteral(" could not be written: ") + osText(code);
        } else if (written == 0) {
            // Nothing taken and no error: asking again would only spin.
            problem = QStringLiteral("writing %1 stopped after %2 of %3 bytes: the system took no more")
                          .arg(path)
                          .arg(done)
                          .arg(bytes.size());
        }
        done += written;
    }
    if (problem.isEmpty() && !FlushFileBuffers(file)) {
        const DWORD code = GetLastError();
        problem = path + QStringLiteral(" could not be flushed to disk: ") + osText(code);
    }
    if (!CloseHandle(file) && problem.isEmpty()) {
        const DWORD code = GetLastError();
        problem = path + QStringLiteral(" could not be closed: ") + osText(code);
    }
    return problem.isEmpty() || fail(failure, problem);
}

} // namespace vesk::system

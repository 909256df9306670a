// vesk_hanging_tool, the tool that never answers for the Windows tests (support/hanging_tool.h): copied
// under the name of a tool the program runs, it writes its process id beside itself, to that name with
// .pid for .exe, whatever its arguments, and then waits for ever.
#include <cstdio>
#include <cwchar>
#include <windows.h>

int wmain() {
    wchar_t path[MAX_PATH + 8] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 2;
    wchar_t* const name = std::wcsrchr(path, L'\\');
    wchar_t* const dot = std::wcsrchr(path, L'.');
    if (dot && (!name || dot > name)) *dot = L'\0';
    std::wcscat(path, L".pid");

    // Shared with nobody until it is written, so that a reader sees no id or the whole of it.
    const HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    char text[16];
    const int size = std::snprintf(text, sizeof text, "%lu\n", GetCurrentProcessId());
    DWORD written = 0;
    const bool ok = WriteFile(file, text, DWORD(size), &written, nullptr) && written == DWORD(size);
    CloseHandle(file);
    if (!ok) return 3;
    for (;;)
        Sleep(INFINITE);
}

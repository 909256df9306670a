#include "utils.h"

#include "engine/embedding.h"

#include <cstdio>
#include <cwchar>
#include <io.h>
#include <iostream>
#include <shellapi.h>
#include <windows.h>

namespace {

constexpr size_t kMaxUnits = 32767;

bool IsHighSurrogate(wchar_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(wchar_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whether a standard stream writes somewhere already: to the file or pipe a parent redirected it to, or
// to a console handle it was handed. A program of the windows subsystem started from a console without
// redirection has none.
bool HasTarget(FILE* stream) {
    const int descriptor = _fileno(stream);
    if (descriptor < 0) return false;
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle == -1 || handle == -2) return false;
    return GetFileType(reinterpret_cast<HANDLE>(handle)) != FILE_TYPE_UNKNOWN;
}

void SyncStandardStreams() {
    std::ios::sync_with_stdio();
    vesk::engine::resyncOutputStreams();
}

} // namespace

bool AttachParentConsole() {
    const bool outputHasTarget = HasTarget(stdout);
    const bool errorsHaveTarget = HasTarget(stderr);
    // A process already attached to a console (ERROR_ACCESS_DENIED) has one to write to as well.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return false;
    if (!outputHasTarget) std::freopen("CONOUT$", "w", stdout);
    if (!errorsHaveTarget) std::freopen("CONOUT$", "w", stderr);
    SyncStandardStreams();
    return true;
}

void OpenDebugConsole() {
    if (!AllocConsole()) return;
    if (!std::freopen("CONOUT$", "w", stdout)) _dup2(_fileno(stdout), 1);
    if (!std::freopen("CONOUT$", "w", stderr)) _dup2(_fileno(stdout), 2);
    SyncStandardStreams();
}

std::vector<std::string> CollectProgramArguments() {
    return ArgumentsOfCommandLine(GetCommandLineW());
}

std::vector<std::string> ArgumentsOfCommandLine(const wchar_t* commandLine) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(commandLine, &count);
    if (!arguments) return {};
    std::vector<std::string> texts;
    for (int i = 1; i < count; ++i)
        texts.push_back(WideToUtf8(arguments[i]));
    LocalFree(arguments);
    return texts;
}

std::string WideToUtf8(const wchar_t* text) {
    if (!text) return {};
    size_t units = wcsnlen(text, kMaxUnits);
    // A cut at the limit keeps a surrogate pair whole rather than leaving half of it, which would make
    // the whole text invalid.
    if (units == kMaxUnits && IsHighSurrogate(text[units - 1]) && IsLowSurrogate(text[units])) --units;
    const int length = static_cast<int>(units);
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string utf8(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), size, nullptr,
                            nullptr) == 0)
        return {};
    return utf8;
}

// The program started from a console writes to that console: a parent of the test's own holds a fresh
// console, starts the program in it and reads back what the console shows. The console piece of the entry
// is run by a small program of the same kind (console_child.cpp); vesk_client.exe itself shows Qt's own
// messages there.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <windows.h>

namespace {

std::wstring besideThisProgram(const wchar_t* name) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t unit : text)
        out.push_back(unit < 0x80 ? char(unit) : '?');
    return out;
}

// A console of the test's own, made afresh for one test, with room for what the programs write.
class OwnConsole {
public:
    OwnConsole() {
        FreeConsole();
        _made = AllocConsole();
        if (!_made) return;
        _output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &_inheritable, OPEN_EXISTING, 0, nullptr);
        SetConsoleScreenBufferSize(_output, COORD{200, 2000});
    }
    ~OwnConsole() {
        if (_output != INVALID_HANDLE_VALUE) CloseHandle(_output);
        FreeConsole();
    }
    bool made() const { return _made && _output != INVALID_HANDLE_VALUE; }
    HANDLE output() const { return _output; }

    // What the console shows, row by row up to its cursor, without the blanks that fill each row.
    std::string text() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(_output, &info)) return {};
        std::wstring all;
        std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD read = 0;
            ReadConsoleOutputCharacterW(_output, row.data(), static_cast<DWORD>(row.size()), COORD{0, y},
                                        &read);
            std::wstring line = row.substr(0, read);
            line.erase(line.find_last_not_of(L' ') + 1);
            all += line + L'\n';
        }
        return narrow(all);
    }

private:
    SECURITY_ATTRIBUTES _inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    bool _made = false;
    HANDLE _output = INVALID_HANDLE_VALUE;
};

// Runs a program to its end (a minute at most) and answers its exit code.
std::optional<DWORD> run(const std::wstring& program, STARTUPINFOW startup = {},
                         bool inheritHandles = false) {
    startup.cb = sizeof(startup);
    std::wstring commandLine = L"\"" + program + L"\"";
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, inheritHandles, 0, nullptr,
                        nullptr, &startup, &process))
        return std::nullopt;
    std::optional<DWORD> code;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        if (GetExitCodeProcess(process.hProcess, &exitCode)) code = exitCode;
    } else {
        TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// A variable of this process's environment, which the programs it starts inherit, put back afterwards.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : _name(name) {
        wchar_t saved[1024];
        const DWORD length = GetEnvironmentVariableW(name, saved, 1024);
        if (length > 0 && length < 1024) _saved = std::wstring(saved, length);
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableW(_name, _saved ? _saved->c_str() : nullptr); }

private:
    const wchar_t* _name;
    std::optional<std::wstring> _saved;
};

const char* const kStdoutLines[] = {"line from printf", "line from std::cout"};
const char* const kStderrLines[] = {"line from stderr", "line from std::cerr", "line from qWarning"};

bool holds(const std::string& text, const char* line) {
    return text.find(line) != std::string::npos;
}

TEST(StartedFromAConsole, EveryStreamWritesToThatConsole) {
    OwnConsole console;
    ASSERT_TRUE(console.made());
    EXPECT_EQ(run(besideThisProgram(L"runner_console_child.exe")), 0u) << "no console to attach to";
    const std::string text = console.text();
    for (const char* line : kStdoutLines)
        EXPECT_TRUE(holds(text, line)) << line << " is not in the console:\n" << text;
    for (const char* line : kStderrLines)
        EXPECT_TRUE(holds(text, line)) << line << " is not in the console:\n" << text;
}

TEST(StartedFromAConsole, OutputRedirectedToAFileStaysInTheFile) {
    OwnConsole console;
    ASSERT_TRUE(console.made());
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path =
        std::wstring(folder) + L"vesk-console-test-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    // As a shell does for "program > file": the output goes to the file, the errors to the console.
    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = console.output();
    EXPECT_EQ(run(besideThisProgram(L"runner_console_child.exe"), startup, true), 0u);

    std::string written(4096, '\0');
    DWORD read = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, written.data(), static_cast<DWORD>(written.size()), &read, nullptr);
    written.resize(read);
    CloseHandle(file);

    const std::string text = console.text();
    for (const char* line : kStdoutLines) {
        EXPECT_TRUE(holds(written, line)) << line << " is not in the file:\n" << written;
        EXPECT_FALSE(holds(text, line)) << line << " reached the console";
    }
    for (const char* line : kStderrLines)
        EXPECT_TRUE(holds(text, line)) << line << " is not in the console:\n" << text;
}

TEST(StartedWithoutAConsole, TheProgramRunsWithoutOne) {
    FreeConsole();
    EXPECT_EQ(run(besideThisProgram(L"runner_console_child.exe")), 2u);
}

// vesk_client.exe as a whole: Qt's report of the plugins it loads (QT_DEBUG_PLUGINS) reaches the console.
// The view is refused, so the program ends with 1 before it shows a window.
TEST(StartedFromAConsole, TheClientsOwnMessagesReachTheConsole) {
    OwnConsole console;
    ASSERT_TRUE(console.made());
    ScopedVariable plugins(L"QT_DEBUG_PLUGINS", L"1");
    ScopedVariable refuse(L"VESK_ENGINE_FAIL_VIEW", L"1");
    EXPECT_EQ(run(besideThisProgram(L"" VESK_CLIENT_EXE)), 1u);
    const std::string text = console.text();
    EXPECT_TRUE(holds(text, "qwindows")) << "Qt's plugin messages are not in the console:\n" << text;
}

} // namespace

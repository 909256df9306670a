// The process's arguments and console, for vesk_client.exe's entry.
#pragma once

#include <string>
#include <vector>

// Attaches to the console of the process that started this one, when it has one, and sends the standard
// output and error streams there, except a stream the parent redirected to a file or pipe, which keeps
// going where it went. False when there is no such console.
bool AttachParentConsole();

// Opens a console for a process started under a debugger, and sends the standard streams to it.
void OpenDebugConsole();

// The process's command-line arguments after the program name, as UTF-8.
std::vector<std::string> CollectProgramArguments();
// The same for a given command line (what CollectProgramArguments splits).
std::vector<std::string> ArgumentsOfCommandLine(const wchar_t* commandLine);

// UTF-16 to UTF-8: the empty text for null, for text that is not valid UTF-16, and when the conversion
// fails. Reads at most 32767 units.
std::string WideToUtf8(const wchar_t* text);

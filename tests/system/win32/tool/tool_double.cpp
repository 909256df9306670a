// A stand-in for the tools the inventory runs, for the Windows tests of runTool:
//   vesk_tool_double <exit code> <error text> [<argument>...]
// prints each argument followed by "|" to its output, the error text to its error output, and exits with
// the code given. It shows what reached the program once Windows split its command line.
//   vesk_tool_double hang
// never answers and never ends, like a query stuck on a service that does not reply.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "hang") == 0) {
        for (;;)
            Sleep(INFINITE);
    }
    if (argc < 3) return 2;
    for (int i = 3; i < argc; ++i)
        std::printf("%s|", argv[i]);
    std::fputs(argv[2], stderr);
    return std::atoi(argv[1]);
}

// A stand-in for the tools the inventory runs, for the Windows tests of runTool:
//   vesk_tool_double <exit code> <error text> [<argument>...]
// prints each argument followed by "|" to its output, the error text to its error output, and exits with
// the code given. It shows what reached the program once Windows split its command line.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    for (int i = 3; i < argc; ++i)
        std::printf("%s|", argv[i]);
    std::fputs(argv[2], stderr);
    return std::atoi(argv[1]);
}

// A program of the windows subsystem, as vesk_client.exe is, that starts the way vesk_client.exe does
// (attaching to its parent's console) and then writes one line through each way the program's output
// goes out: C's and C++'s standard streams and Qt's messages. Exits with 0 when it found a console to
// attach to, 2 when there was none.
#include "utils.h"

#include <QtGlobal>
#include <cstdio>
#include <iostream>
#include <windows.h>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    const bool attached = AttachParentConsole();
    std::printf("line from printf\n");
    std::fflush(stdout);
    std::cout << "line from std::cout" << std::endl;
    std::fprintf(stderr, "line from stderr\n");
    std::cerr << "line from std::cerr" << std::endl;
    qWarning("line from qWarning");
    return attached ? 0 : 2;
}

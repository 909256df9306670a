// close_window <title>: asks the top-level window of that title to close (WM_CLOSE), as the user's
// close button does. Exits with 0 when it found the window, 2 when there is none.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 64;
    HWND window = FindWindowW(nullptr, argv[1]);
    if (!window) return 2;
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
}

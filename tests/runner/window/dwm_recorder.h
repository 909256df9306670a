// Records the window code's calls of DwmSetWindowAttribute, which Wine accepts and forgets: the test
// program's own definition of the import takes the place of dwmapi.dll's.
#pragma once

#include <vector>
#include <windows.h>

namespace fake {

struct DwmCall {
    HWND window;
    DWORD attribute;
    BOOL value;
    DWORD size;
};

std::vector<DwmCall>& dwmCalls();
HRESULT WINAPI recordDwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size);

} // namespace fake

#include "dwm_recorder.h"

namespace fake {

std::vector<DwmCall>& dwmCalls() {
    static std::vector<DwmCall> calls;
    return calls;
}

HRESULT WINAPI recordDwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
    BOOL flag = FALSE;
    if (value && size == sizeof(BOOL)) flag = *static_cast<const BOOL*>(value);
    dwmCalls().push_back({window, attribute, flag, size});
    return S_OK;
}

} // namespace fake

// The function dwmapi.dll exports, and the pointer through which the compiler may call it: both are the
// recorder, so the linker takes neither from the import library.
extern "C" {
HRESULT WINAPI DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
    return fake::recordDwmSetWindowAttribute(window, attribute, value, size);
}
void* __imp_DwmSetWindowAttribute = reinterpret_cast<void*>(&fake::recordDwmSetWindowAttribute);
}

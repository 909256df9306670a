// vesk_client.exe: opens the window "Vesk Duvodaz", whose content is the engine's view of the
// application, and runs the message loop until the window is closed.
#include "engine/embedding.h"
#include "host_window.h"
#include "utils.h"

#include <objbase.h>
#include <windows.h>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    if (!AttachParentConsole() && IsDebuggerPresent()) OpenDebugConsole();

    // The apartment's result does not matter: nothing here depends on it.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    vesk::engine::EngineProject project(L"data");
    project.setEntryPointArguments(CollectProgramArguments());

    HostWindow window(project);
    if (!window.CreateTopLevel(L"Vesk Duvodaz", {10, 10}, {1280, 720})) return 1;
    window.SetExitOnClose(true);

    // GetMessageW answers -1 on an error; the loop goes on then, and ends on WM_QUIT.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    return 0;
}

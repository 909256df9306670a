// The little OS layer the bridge needs: load a shared library by path, look up an export by name, and
// find the folder of the running program. One implementation per platform (posix/, win32/).
#pragma once

#include <QString>

namespace vesk::native {

// A loaded library. The core, once it passes the bridge's checks, stays loaded for the life of the
// process; one that fails them is unloaded at once.
struct LibraryHandle {
    void* handle = nullptr;
};

// Loads the library at path; on failure returns a null handle and sets error to the system's text.
LibraryHandle loadLibrary(const QString& path, QString& error);

// Drops this load of the library; the system unmaps it once nothing else holds it.
void unloadLibrary(LibraryHandle library);

// The address of the export name, or null with error set to the system's text.
void* findExport(LibraryHandle library, const char* name, QString& error);

// The folder of the running executable (the parent of its resolved path), with "/" separators.
QString executableFolder();

// The core's file name on this platform.
#if defined(_WIN32)
inline constexpr const char* kCoreLibraryName = "vesk_core.dll";
#else
inline constexpr const char* kCoreLibraryName = "libvesk_core.so";
#endif

} // namespace vesk::native

// The libraries the bridge tests load: where they are, and whether one is still loaded.
#pragma once

#include <QCoreApplication>
#include <string>

namespace vesk::test {

// The path of a library the build made, as the build names it (VESK_CORE_PATH, FAKE_CORE_PATH, ...). On
// Windows the build names the file alone and puts it beside the test program.
inline std::string builtLibrary(const char* named) {
#if defined(VESK_TEST_LIBRARIES_BESIDE)
    return QCoreApplication::applicationDirPath().toStdString() + "/" + named;
#else
    return named;
#endif
}

// Whether this process still holds the library at path loaded (asked without loading it).
bool isLoaded(const std::string& path);

} // namespace vesk::test

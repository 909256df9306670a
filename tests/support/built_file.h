// The path of a library or program the build made, as the build names it (vesk_test_files() in
// tests/CMakeLists.txt). On Windows the build names the file alone and puts it beside the test program,
// since a build-tree path means nothing to the Windows side of wine.
#pragma once

#include <QCoreApplication>
#include <QString>

namespace vesk::test {

inline QString builtFile(const char* named) {
#if defined(_WIN32)
    return QCoreApplication::applicationDirPath() + u'/' + QString::fromUtf8(named);
#else
    return QString::fromUtf8(named);
#endif
}

} // namespace vesk::test

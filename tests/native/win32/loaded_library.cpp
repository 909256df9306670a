#include "../test_libraries.h"

#include <QDir>
#include <QString>
#include <windows.h>

namespace vesk::test {

bool isLoaded(const std::string& path) {
    const std::wstring wide = QDir::toNativeSeparators(QString::fromStdString(path)).toStdWString();
    return GetModuleHandleW(wide.c_str()) != nullptr;
}

} // namespace vesk::test

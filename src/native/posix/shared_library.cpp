#include "native/shared_library.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

namespace vesk::native {
namespace {

QString lastDlError() {
    const char* text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

} // namespace

LibraryHandle loadLibrary(const QString& path, QString& error) {
    const QByteArray encoded = QFile::encodeName(path);
    void* handle = dlopen(encoded.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = lastDlError();
        // dlerror starts with the path itself, which the caller already puts in front.
        const QString prefix = path + QStringLiteral(": ");
        if (error.startsWith(prefix)) error = error.mid(prefix.size());
    }
    return LibraryHandle{handle};
}

void unloadLibrary(LibraryHandle library) {
    if (library.handle) dlclose(library.handle);
}

void* findExport(LibraryHandle library, const char* name, QString& error) {
    dlerror();
    void* address = dlsym(library.handle, name);
    if (!address) error = lastDlError();
    return address;
}

QString executableFolder() {
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

} // namespace vesk::native

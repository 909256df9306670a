/*
 * Tells whether a library is loaded, using dlopen with RTLD_NOLOAD, which never loads one.
 */
#include "../test_libraries.h"

#include <dlfcn.h>

namespace vesk::test {

bool isLoaded(const std::string& path) {
    void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A successful RTLD_NOLOAD open still adds a reference, so it is dropped again at once.
    if (still) dlclose(still);
    return still != nullptr;
}

} // namespace vesk::test

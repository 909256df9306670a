#include "core_library.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vesk::test {
namespace {

void* openLibrary() {
#if defined(_WIN32)
    // The DLL lies beside the test program.
    return reinterpret_cast<void*>(LoadLibraryW(L"vesk_core.dll"));
#else
    return dlopen(VESK_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
}

void* symbol(void* handle, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

} // namespace

CoreLibrary& CoreLibrary::get() {
    static CoreLibrary library;
    return library;
}

CoreLibrary::CoreLibrary() {
    _handle = openLibrary();
    if (!_handle) throw std::runtime_error("cannot load the core library");
    _abi = reinterpret_cast<AbiFn>(symbol(_handle, "vesk_abi_version"));
    _call = reinterpret_cast<CallFn>(symbol(_handle, "vesk_call"));
    _free = reinterpret_cast<FreeFn>(symbol(_handle, "vesk_free"));
    _frame = reinterpret_cast<FrameFn>(symbol(_handle, "vesk_capture_frame"));
    if (!_abi || !_call || !_free || !_frame) throw std::runtime_error("the core library lacks an export");
}

std::string CoreLibrary::callRaw(const char* method, const char* params) const {
    char* reply = _call(method, params);
    std::string text(reply);
    _free(reply);
    return text;
}

nlohmann::json CoreLibrary::callText(const std::string& method, const char* params) const {
    return nlohmann::json::parse(callRaw(method.c_str(), params));
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
    // SetEnvironmentVariableW is what the core reads; _putenv keeps the C run time's copy in step.
    std::wstring wname(name.begin(), name.end());
    if (value) {
        const int n = MultiByteToWideChar(CP_UTF8, 0, value->c_str(), -1, nullptr, 0);
        std::wstring wvalue(n, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, value->c_str(), -1, wvalue.data(), n);
        SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
    } else {
        SetEnvironmentVariableW(wname.c_str(), nullptr);
    }
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

std::optional<std::string> getEnv(const std::string& name) {
#if defined(_WIN32)
    std::wstring wname(name.begin(), name.end());
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring w(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), w.data(), n);
    w.resize(got);
    const int len = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(len, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), out.data(), len, nullptr, nullptr);
    return out;
#else
    const char* v = ::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
#endif
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : _name(std::move(name)), _previous(getEnv(_name)) {
    setEnv(_name, value);
}

ScopedEnv::~ScopedEnv() { setEnv(_name, _previous); }

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("vesk-test-" + std::to_string(rd()) + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            _path = candidate.string();
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
}

} // namespace vesk::test

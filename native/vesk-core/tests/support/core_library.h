// Loads the built vesk_core the way the application does (by path, exports by name) so that the tests
// exercise exactly the four C functions.
#pragma once

#include "vesk_core.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vesk::test {

class CoreLibrary {
public:
    // The library built next to the tests; loaded once per process.
    static CoreLibrary& get();

    uint32_t abiVersion() const { return _abi(); }

    // The reply text exactly as the core wrote it; released with vesk_free before returning.
    std::string callRaw(const char* method, const char* params) const;
    std::string callRaw(const std::string& method, const std::string& params) const {
        return callRaw(method.c_str(), params.c_str());
    }
    // The reply parsed, for params given as a JSON text (NULL allowed) or as a value.
    nlohmann::json callText(const std::string& method, const char* params) const;
    nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) const {
        const std::string text = params.dump();
        return callText(method, text.c_str());
    }

    int64_t captureFrame(uint8_t* buffer, size_t length, VeskFrameInfo* info) const {
        return _frame(buffer, length, info);
    }

    void free(char* reply) const { _free(reply); }

private:
    CoreLibrary();
    using AbiFn = uint32_t (*)();
    using CallFn = char* (*)(const char*, const char*);
    using FreeFn = void (*)(char*);
    using FrameFn = int64_t (*)(uint8_t*, size_t, VeskFrameInfo*);
    void* _handle = nullptr;
    AbiFn _abi = nullptr;
    CallFn _call = nullptr;
    FreeFn _free = nullptr;
    FrameFn _frame = nullptr;
};

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string _name;
    std::optional<std::string> _previous;
};

void setEnv(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> getEnv(const std::string& name);

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

// The platform's path separator as the core writes it.
#if defined(_WIN32)
inline constexpr const char* kSep = "\\";
#else
inline constexpr const char* kSep = "/";
#endif

} // namespace vesk::test

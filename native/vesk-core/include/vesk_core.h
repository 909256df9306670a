/* vesk_core: the native core library of Vesk Duvodaz.
 *
 * Four functions with C linkage make up the whole interface. vesk_call carries every request but the
 * frame grab: it takes a method name and a JSON text of parameters (both UTF-8, zero-terminated, either
 * may be NULL) and returns a zero-terminated JSON reply that the caller hands back to vesk_free exactly
 * once. vesk_capture_frame copies the screen of a running capture into the caller's buffer. */
#ifndef VESK_CORE_H
#define VESK_CORE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(VESK_CORE_BUILDING)
#define VESK_CORE_API __declspec(dllexport)
#else
#define VESK_CORE_API __declspec(dllimport)
#endif
#else
#define VESK_CORE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface: always 2. */
#define VESK_ABI_VERSION 2u

/* Status words of vesk_capture_frame. */
#define VESK_FRAME_OK 0
#define VESK_FRAME_NOT_STARTED (-1)
#define VESK_FRAME_BAD_ARGS (-2)
#define VESK_FRAME_TOO_SMALL (-3)
#define VESK_FRAME_FAILED (-4)

/* The record vesk_capture_frame fills: status, width, height and byte count. */
typedef struct VeskFrameInfo {
    int32_t status;
    int32_t width;
    int32_t height;
    int32_t byte_count;
} VeskFrameInfo;

VESK_CORE_API uint32_t vesk_abi_version(void);
VESK_CORE_API char* vesk_call(const char* method, const char* params);
VESK_CORE_API void vesk_free(char* reply);
VESK_CORE_API int64_t vesk_capture_frame(uint8_t* buffer, size_t length, VeskFrameInfo* info);

#ifdef __cplusplus
}
#endif

#endif

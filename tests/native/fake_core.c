/* A stand-in for the native core with the same four exports, typed by the core's own header, built in
 * several variants to test the bridge: FAKE_ABI sets the version it reports, FAKE_NO_FREE leaves
 * vesk_free out. The fake_* exports let a test script its replies and grabs and read back what the bridge
 * passed in. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vesk_core.h>

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#ifndef FAKE_ABI
#define FAKE_ABI 2
#endif

enum { MAX_REPLIES = 16, MAX_FRAMES = 8, TEXT = 1024 };

struct reply {
    char method[64];
    char* text; /* NULL: vesk_call answers a null pointer */
};

struct frame {
    int32_t status, width, height, bytes;
};

static struct reply replies[MAX_REPLIES];
static int reply_count;
static char last_method[TEXT];
static char last_params[TEXT];
static int last_params_null = 1;
static int live_replies;
static struct frame frames[MAX_FRAMES];
static int frame_count, frame_next, grabs;
static size_t last_capacity;

EXPORT void fake_reset(void) {
    for (int i = 0; i < reply_count; ++i)
        free(replies[i].text);
    reply_count = frame_count = frame_next = grabs = 0;
    last_method[0] = last_params[0] = '\0';
    last_params_null = 1;
    last_capacity = 0;
}

EXPORT void fake_set_reply(const char* method, const char* text) {
    struct reply* r = &replies[reply_count++];
    strncpy(r->method, method, sizeof r->method - 1);
    r->method[sizeof r->method - 1] = '\0';
    r->text = text ? strdup(text) : NULL;
}

EXPORT void fake_queue_frame(int32_t status, int32_t width, int32_t height, int32_t bytes) {
    frames[frame_count++] = (struct frame){status, width, height, bytes};
}

EXPORT const char* fake_last_method(void) {
    return last_method;
}
EXPORT const char* fake_last_params(void) {
    return last_params_null ? NULL : last_params;
}
EXPORT int fake_live_replies(void) {
    return live_replies;
}
EXPORT int fake_grabs(void) {
    return grabs;
}
EXPORT size_t fake_last_capacity(void) {
    return last_capacity;
}

EXPORT uint32_t vesk_abi_version(void) {
    return FAKE_ABI;
}

EXPORT char* vesk_call(const char* method, const char* params) {
    strncpy(last_method, method, TEXT - 1);
    last_params_null = params == NULL;
    if (params) strncpy(last_params, params, TEXT - 1);
    for (int i = reply_count - 1; i >= 0; --i) {
        if (strcmp(replies[i].method, method) != 0) continue;
        if (!replies[i].text) return NULL;
        ++live_replies;
        return strdup(replies[i].text);
    }
    ++live_replies;
    return strdup("{\"error\":\"unknown_method\",\"message\":\"no such method\",\"ok\":false}");
}

#ifndef FAKE_NO_FREE
EXPORT void vesk_free(char* reply) {
    if (reply) --live_replies;
    free(reply);
}
#endif

/* Answers the next queued frame; an "ok" frame writes its bytes (up to the capacity) as 0xAB. */
EXPORT int64_t vesk_capture_frame(uint8_t* buffer, size_t capacity, VeskFrameInfo* info) {
    ++grabs;
    last_capacity = capacity;
    struct frame f = frame_next < frame_count ? frames[frame_next++] : (struct frame){-4, 0, 0, 0};
    if (f.status == 0) memset(buffer, 0xAB, (size_t)f.bytes < capacity ? (size_t)f.bytes : capacity);
    info->status = f.status;
    info->width = f.width;
    info->height = f.height;
    info->byte_count = f.bytes;
    return f.status;
}
